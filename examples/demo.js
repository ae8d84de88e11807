#!/usr/bin/env node
// Demo: starts the bundled local server, writes a few hundred points built
// with Point, and reads them back with each serializer.
'use strict';
const { OmbrixDbClient, Point, Serializer, TimeUnitV2 } = require('..');
const { startServer } = require('ombrixdb-local');
const { tableFromIPC } = require('apache-arrow');

const HOSTS = ['alpha', 'beta', 'gamma', 'delta'];
const BASE_NS = 1700000000000000000n;

function buildPoints() {
  const lines = [];
  for (let i = 0; i < 300; i++) {
    const cpu = new Point('cpu');
    cpu.setTag('host', HOSTS[i % HOSTS.length]);
    cpu.setTag('region', i % 2 ? 'eu-west' : 'us-east');
    cpu.setFloatField('usage', Math.round(Math.abs(Math.sin(i)) * 10000) / 100);
    cpu.setIntField('processes', 100 + (i % 17));
    cpu.setUintegerField('uptime', 18446744073709551000n + BigInt(i));
    cpu.setBooleanField('healthy', i % 7 !== 0);
    cpu.setStringField('note', i % 50 === 0 ? `checkpoint "${i / 50}"` : '');
    cpu.timestamp = BASE_NS + BigInt(i) * 1000000000n;
    lines.push(cpu.toLineProtocol(TimeUnitV2.Nanosecond));
  }
  for (let i = 0; i < 100; i++) {
    const mem = Point.fromMeasurement('mem');
    mem.setTag('host', HOSTS[i % HOSTS.length]);
    mem.setFields({ free: 1024 - i, cached: i * 2.5, swapping: i % 10 === 0 });
    mem.timestamp = BASE_NS + BigInt(i) * 3000000000n;
    lines.push(mem.toLineProtocol(null, { dc: 'local' }));
  }
  return lines;
}

async function readAll(stream) {
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return chunks;
}

function show(rows, columns) {
  const width = columns.map((c) => Math.max(c.length, ...rows.map((r) => String(r[c]).length)));
  const line = (cells) => cells.map((cell, i) => String(cell).padEnd(width[i])).join('  ');
  console.log(line(columns));
  console.log(width.map((w) => '-'.repeat(w)).join('  '));
  for (const row of rows) console.log(line(columns.map((c) => row[c])));
}

async function main() {
  const server = await startServer({ token: 'demo-token' });
  console.log(`local server listening at ${server.url}`);
  try {
    const writer = new OmbrixDbClient(server.url, 'demo-token');
    const lines = buildPoints();
    console.log(`\nfirst line of protocol:\n  ${lines[0]}`);
    await writer.write(lines, 'demo');
    console.log(`wrote ${lines.length} points to database "demo"`);

    const sql = 'SELECT time, host, region, usage, processes, uptime, healthy FROM cpu ORDER BY time LIMIT 5';
    for (const serializer of [Serializer.Library, Serializer.Unsafe]) {
      const client = new OmbrixDbClient(server.url, 'demo-token', serializer);
      const rows = await readAll(client.query({ database: 'demo', query: sql }));
      console.log(`\nSerializer "${serializer}": ${rows.length} rows, one chunk per row`);
      show(rows, ['time', 'host', 'region', 'usage', 'processes', 'uptime', 'healthy']);
    }

    const raw = new OmbrixDbClient(server.url, 'demo-token', Serializer.Raw);
    const buffers = await readAll(raw.query({
      database: 'demo',
      query: 'SELECT host, count(*) AS points, avg(usage) AS avg_usage FROM cpu GROUP BY host ORDER BY host',
    }));
    const summary = buffers.flatMap((b) => tableFromIPC(b).toArray().map((r) => r.toJSON()));
    console.log(`\nSerializer "raw": ${buffers.length} Arrow IPC buffer(s), decoded with apache-arrow`);
    show(summary.map((r) => ({ ...r, points: String(r.points), avg_usage: r.avg_usage.toFixed(2) })),
      ['host', 'points', 'avg_usage']);

    const library = new OmbrixDbClient(server.url, 'demo-token', Serializer.Library);
    const [{ n }] = await readAll(library.query({ database: 'demo', query: 'SELECT count(*) AS n FROM mem' }));
    console.log(`\nsummary: ${lines.length} points written, ${n} rows in "mem", queried with all three serializers`);
  } finally {
    await server.close();
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(`demo failed: ${err.code ? `${err.code}: ` : ''}${err.message}`);
  if (err.cause) console.error('cause:', err.cause);
  process.exit(1);
});
