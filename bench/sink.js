'use strict';
// Starts the benchmarks' HTTP sink (write-sink.mjs) in a child process of its
// own; resolves to { child, host }.
const { fork } = require('node:child_process');
const path = require('node:path');

async function startSink() {
  const child = fork(path.join(__dirname, 'write-sink.mjs'), [], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
  const { port } = await new Promise((resolve) => child.once('message', resolve));
  return { child, host: `http://127.0.0.1:${port}` };
}

module.exports = { startSink };
