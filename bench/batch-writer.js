#!/usr/bin/env node
// How the batch writer's write scales with the lines given in one call:
// 100,000 and 1,000,000 lines, each handed over as one array, timed until
// write() resolves (the lines taken in and cut into batches) and until
// flush() resolves (every batch answered by a local sink). The ratio of the
// two sizes should stay near their ratio of 10, not its square.
// Usage: node bench/batch-writer.js [rounds]
'use strict';
const { OmbrixDbClient } = require('..');
const { startSink } = require('./sink.js');

const ROUNDS = Number(process.argv[2] || 3);
const SIZES = [100_000, 1_000_000];
const line = (i) => `cpu,host=server${i % 100},region=eu-west usage=${(i % 97) + 0.5},idle=${i % 100}i ${1700000000000000000 + i}`;

async function once(client, lines) {
  const writer = client.batchWriter('bench', { flushIntervalMs: 60000 });
  const started = process.hrtime.bigint();
  await writer.write(lines);
  const taken = process.hrtime.bigint();
  await writer.close();
  const flushed = process.hrtime.bigint();
  return { takeMs: Number(taken - started) / 1e6, totalMs: Number(flushed - started) / 1e6 };
}

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const sink = await startSink();
  const client = new OmbrixDbClient(sink.host, 'bench');
  const figures = {};
  for (const size of SIZES) {
    const lines = Array.from({ length: size }, (_, i) => line(i));
    await once(client, lines);  // warm-up
    const runs = [];
    for (let r = 0; r < ROUNDS; r++) runs.push(await once(client, lines));
    figures[size] = { takeMs: median(runs.map((x) => x.takeMs)), totalMs: median(runs.map((x) => x.totalMs)) };
    console.log(JSON.stringify({ lines: size, ...figures[size] }));
  }
  const [small, large] = SIZES.map((size) => figures[size]);
  console.error(`batch writer, one write() of ${SIZES[0]} and ${SIZES[1]} lines (median of ${ROUNDS}):`);
  console.error(`  taken in: ${small.takeMs.toFixed(1)} ms and ${large.takeMs.toFixed(1)} ms, ratio ${(large.takeMs / small.takeMs).toFixed(2)}x`);
  console.error(`  written:  ${small.totalMs.toFixed(1)} ms and ${large.totalMs.toFixed(1)} ms, ratio ${(large.totalMs / small.totalMs).toFixed(2)}x`);
  await client.close();
  sink.child.kill();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
