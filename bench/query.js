#!/usr/bin/env node
// Query throughput: 1,000,000 rows in batches of 8,192 from a local Flight
// server (child process), read to the end with each serializer, beside a
// pure-JavaScript client (@grpc/grpc-js + apache-arrow) run in the same
// process; then a slow reader, to show that memory stays bounded.
'use strict';
const path = require('node:path');
const net = require('node:net');
const { spawn } = require('node:child_process');

const ROWS = Number(process.env.BENCH_ROWS || 1000000);
const BATCH_ROWS = 8192;
const root = path.join(__dirname, '..');
const { OmbrixDbClient } = require(path.join(root, 'index.js'));

const mb = (bytes) => bytes / (1024 * 1024);

// Peak RSS while `fn` runs, sampled every 20 ms.
async function measure(fn) {
  let peak = process.memoryUsage.rss();
  const timer = setInterval(() => { peak = Math.max(peak, process.memoryUsage.rss()); }, 20);
  const start = process.hrtime.bigint();
  const result = await fn();
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  clearInterval(timer);
  peak = Math.max(peak, process.memoryUsage.rss());
  return { ...result, seconds, peak };
}

async function readNative(url, serializer, db) {
  const stream = new OmbrixDbClient(url, undefined, serializer).query({ database: db, query: 'SELECT * FROM cpu' });
  let rows = 0;
  let bytes = 0;
  for await (const chunk of stream) {
    if (serializer === 'raw') {
      bytes += chunk.length;
      rows += 1;
    } else {
      rows += 1;
    }
  }
  return { chunks: rows, bytes };
}

// The pure-JavaScript peer.
function jsPeer(url) {
  const grpc = require('@grpc/grpc-js');
  const loader = require('@grpc/proto-loader');
  const arrow = require('apache-arrow');
  const definition = loader.loadSync(path.join(root, 'src', 'flight', 'flight.proto'), { keepCase: true });
  const proto = grpc.loadPackageDefinition(definition).arrow.flight.protocol;
  const client = new proto.FlightService(url.replace('http://', ''), grpc.credentials.createInsecure(),
    { 'grpc.max_receive_message_length': 4 * 1024 * 1024 });
  const continuation = Buffer.from([0xff, 0xff, 0xff, 0xff]);
  const eos = Buffer.from([0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0]);
  // One FlightData as framed IPC bytes.
  const frame = (m) => {
    const pad = (8 - (m.data_header.length % 8)) % 8;
    const length = Buffer.alloc(4);
    length.writeInt32LE(m.data_header.length + pad);
    return [continuation, length, m.data_header, Buffer.alloc(pad), m.data_body];
  };
  const call = (db) => client.DoGet({ ticket: Buffer.from(JSON.stringify({ database: db, query_type: 'sql', sql_query: 'q' })) });

  // IPC bytes of each batch (schema and dictionaries in front), as Raw gives.
  async function* batchStreams(db) {
    let schema = null;
    let pending = [];
    const arrowHeader = arrow.MessageHeader;
    for await (const m of call(db)) {
      if (!m.data_header || m.data_header.length === 0) continue;
      const message = arrow.Message.decode(new Uint8Array(m.data_header));
      const parts = frame(m);
      if (message.headerType === arrowHeader.Schema) schema = parts;
      else if (message.headerType === arrowHeader.DictionaryBatch) pending.push(...parts);
      else {
        yield Buffer.concat([...schema, ...pending, ...parts, eos]);
        pending = [];
      }
    }
  }

  async function* rows(db) {
    const reader = await arrow.RecordBatchReader.from((async function* () {
      for await (const m of call(db)) {
        if (m.data_header && m.data_header.length) yield* frame(m);
      }
    })());
    for await (const batch of reader) {
      const names = batch.schema.fields.map((f) => f.name);
      const columns = names.map((_, c) => batch.getChildAt(c));
      for (let i = 0; i < batch.numRows; ++i) {
        const row = {};
        for (let c = 0; c < names.length; ++c) row[names[c]] = columns[c].get(i);
        yield row;
      }
    }
  }

  return {
    async readRows(db) {
      let count = 0;
      for await (const row of ReadableStream.from(rows(db))) { if (row) count += 1; }
      return { chunks: count, bytes: 0 };
    },
    async readRaw(db) {
      let chunks = 0;
      let bytes = 0;
      for await (const chunk of ReadableStream.from(batchStreams(db))) { chunks += 1; bytes += chunk.length; }
      return { chunks, bytes };
    },
    close() { client.close(); },
  };
}

// Loopback TCP bandwidth: a child writes, this process reads.
async function loopback(totalMb = 1024) {
  const server = net.createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  const source = `const s=require('net').connect(${port},'127.0.0.1',()=>{const b=Buffer.alloc(1<<20);let n=${totalMb};` +
    `const w=()=>{while(n>0){n--;if(!s.write(b)){s.once('drain',w);return;}}s.end();};w();});`;
  const result = new Promise((resolve) => {
    server.once('connection', (socket) => {
      let bytes = 0;
      const start = process.hrtime.bigint();
      socket.on('data', (d) => { bytes += d.length; });
      socket.on('end', () => resolve(mb(bytes) / (Number(process.hrtime.bigint() - start) / 1e9)));
    });
  });
  const child = spawn(process.execPath, ['-e', source], { stdio: 'inherit' });
  const mbps = await result;
  await new Promise((r) => child.once('exit', r));
  server.close();
  return mbps;
}

async function slowReader(url, db, seconds = 3) {
  const stream = new OmbrixDbClient(url, undefined, 'library').query({ database: db, query: 'q' });
  const reader = stream.getReader();
  const samples = [];
  const start = Date.now();
  let rows = 0;
  while (Date.now() - start < seconds * 1000) {
    const { done } = await reader.read();
    if (done) break;
    rows += 1;
    await new Promise((r) => setTimeout(r, 1));
    if (rows % 250 === 0) samples.push(process.memoryUsage.rss());
  }
  await reader.cancel();
  return { rows, samples };
}

async function main() {
  const { FlightServer } = await import(path.join(root, 'test', 'support', 'flight-server.mjs'));
  const server = await FlightServer.start();
  const db = await server.scenario('bench', { bench: { total: ROWS, rows: BATCH_ROWS } });
  const peer = jsPeer(server.url);
  // Warm-up: the server encodes the batches once; both clients connect.
  await readNative(server.url, 'raw', db);
  await peer.readRaw(db);

  const runs = {};
  const best = async (name, fn) => {
    let out;
    for (let i = 0; i < 2; ++i) {
      const r = await measure(fn);
      if (!out || r.seconds < out.seconds) out = r;
    }
    runs[name] = out;
  };
  await best('js rows', () => peer.readRows(db));
  await best('library', () => readNative(server.url, 'library', db));
  await best('unsafe', () => readNative(server.url, 'unsafe', db));
  await best('js raw', () => peer.readRaw(db));
  await best('raw', () => readNative(server.url, 'raw', db));
  const concurrent = await measure(async () => {
    const all = await Promise.all([0, 1, 2, 3].map(() => readNative(server.url, 'raw', db)));
    return { chunks: all.reduce((n, r) => n + r.chunks, 0), bytes: all.reduce((n, r) => n + r.bytes, 0) };
  });
  const loop = await loopback();

  console.log(`query benchmark: ${ROWS} rows in batches of ${BATCH_ROWS} (8 columns), node ${process.version}`);
  for (const [name, r] of Object.entries(runs)) {
    const isRaw = name.endsWith('raw');
    const figure = isRaw ? `${(mb(r.bytes) / r.seconds).toFixed(0)} MB/s (${r.chunks} chunks, ${mb(r.bytes).toFixed(1)} MB)`
      : `${Math.round(r.chunks / r.seconds).toLocaleString('en')} rows/s`;
    console.log(`  ${name.padEnd(8)} ${r.seconds.toFixed(3)} s  ${figure}  peak RSS ${mb(r.peak).toFixed(0)} MB`);
  }
  const rowsPerS = (n) => runs[n].chunks / runs[n].seconds;
  const mbPerS = (n) => mb(runs[n].bytes) / runs[n].seconds;
  console.log(`  ratio library / js rows: ${(rowsPerS('library') / rowsPerS('js rows')).toFixed(2)}x (goal >= 1.5x)`);
  console.log(`  ratio unsafe / js rows:  ${(rowsPerS('unsafe') / rowsPerS('js rows')).toFixed(2)}x (goal >= 1.5x)`);
  console.log(`  ratio raw / js raw:      ${(mbPerS('raw') / mbPerS('js raw')).toFixed(2)}x (goal >= 1.5x)`);
  console.log(`  loopback TCP: ${loop.toFixed(0)} MB/s; raw / loopback: ${(mbPerS('raw') / loop).toFixed(2)} (goal >= 0.5)`);
  const together = mb(concurrent.bytes) / concurrent.seconds;
  console.log(`  raw, 4 queries at once: ${together.toFixed(0)} MB/s together; / loopback: ${(together / loop).toFixed(2)}`);

  const slow = await slowReader(server.url, db);
  const first = slow.samples[0] ?? 0;
  const last = slow.samples[slow.samples.length - 1] ?? 0;
  const max = Math.max(...slow.samples);
  console.log(`  slow reader (1 row/ms, 3 s, library): ${slow.rows} rows; RSS first ${mb(first).toFixed(0)} MB, ` +
    `max ${mb(max).toFixed(0)} MB, last ${mb(last).toFixed(0)} MB; server sent ${server.sent(db)} of ` +
    `${Math.ceil(ROWS / BATCH_ROWS) + 1} messages on that call`);
  peer.close();
  await server.stop();
}

main().catch((e) => { console.error(e); process.exit(1); });
