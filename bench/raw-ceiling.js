#!/usr/bin/env node
// Raw's ceiling: the module reading a Raw query from the native DoGet server
// (build/bench_flight_server), so that the server is not what limits it, beside
// the shared benchmark's pure-JavaScript peer against the same server and the
// loopback TCP bandwidth of the machine, all in one run.
//   node bench/raw-ceiling.js --peer-bench DIR [--rows 1000000] [--batch 8192] [--runs 5]
// DIR is a copy of the shared benchmarks (its flight/stream-client.js reads and
// checks the result; its probes/tcp-loopback.js measures loopback TCP).
'use strict';
const { spawn } = require('node:child_process');
const path = require('node:path');

const root = path.join(__dirname, '..');
const options = { 'peer-bench': '', rows: 1000000, batch: 8192, runs: 5 };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, '');
  if (!(key in options) || argv[i + 1] === undefined) throw new Error(`usage: --peer-bench DIR [--rows R] [--batch B] [--runs N]`);
  options[key] = typeof options[key] === 'number' ? Number(argv[i + 1]) : argv[i + 1];
}
if (!options['peer-bench']) throw new Error('--peer-bench DIR is required');

// Runs a child to its end within `limitMs`; gives its stdout.
function run(command, args, env = {}, limitMs = 300000) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
    let out = '';
    const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
    child.stdout.on('data', (d) => { out += d; });
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (code === 0) resolve(out);
      else reject(new Error(`${path.basename(args[0] ?? command)} exited with ${code}`));
    });
  });
}

function startServer() {
  return new Promise((resolve, reject) => {
    const args = ['--port', '0', '--rows', String(options.rows), '--batch', String(options.batch)];
    const child = spawn(path.join(root, 'build', 'bench_flight_server'), args, { stdio: ['ignore', 'pipe', 'inherit'] });
    let out = '';
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error('the bench server did not start')); }, 60000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = /^LISTENING (\d+) ipc-bytes (\d+)\n/.exec(out);
      if (m) { clearTimeout(timer); resolve({ child, port: Number(m[1]), bytes: Number(m[2]) }); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`the bench server exited with ${code}`)); });
  });
}

async function main() {
  const dir = path.resolve(options['peer-bench']);
  const server = await startServer();
  const results = {};
  try {
    for (const impl of ['module', 'peer']) {
      const out = await run(process.execPath, [path.join(dir, 'flight', 'stream-client.js'), '--impl', impl,
        '--serializer', 'raw', '--port', String(server.port), '--rows', String(options.rows),
        '--batch', String(options.batch), '--runs', String(options.runs)], { ADDON_DIR: root });
      const r = JSON.parse(out.trim().split('\n').pop());
      if (r.check?.mismatches) throw new Error(`${impl}: ${r.check.mismatches} rows differ from the generator`);
      results[impl] = server.bytes / 1e6 / (r.medianMs / 1000);
    }
  } finally {
    server.child.kill('SIGTERM');
  }
  const loopback = JSON.parse((await run(process.execPath, [path.join(dir, 'probes', 'tcp-loopback.js'),
    '--bytes', '2000000000', '--runs', '3'])).trim().split('\n').pop()).MBps;
  const fmt = (n) => Math.round(n).toLocaleString('en-US');
  console.log(JSON.stringify({ bench: 'raw-ceiling', rows: options.rows, batch: options.batch, moduleMBps: results.module,
    peerMBps: results.peer, loopbackMBps: loopback }));
  console.error(`\nRaw against bench_flight_server: ${fmt(options.rows)} rows in batches of ${fmt(options.batch)}, ${(server.bytes / 1e6).toFixed(1)} MB of IPC`);
  console.error('\n| module MB/s | peer MB/s | module / peer | loopback TCP MB/s | module / loopback |\n|---|---|---|---|---|');
  console.error(`| ${fmt(results.module)} | ${fmt(results.peer)} | ${(results.module / results.peer).toFixed(2)}x | ${fmt(loopback)} | ${(100 * results.module / loopback).toFixed(0)}% |`);
}

main().catch((e) => { console.error(e.message); process.exit(1); });
