// Runs one query in a process of its own and prints what it gave and the process's peak
// resident memory, so that a test can bound what a response costs the client.
// Usage: node query-memory.mjs <url> <database> <serializer>; prints one JSON line.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../../index.js');

const kilobytes = (field) => Number(fs.readFileSync('/proc/self/status', 'utf8').match(new RegExp(`${field}:\\s+(\\d+)`))[1]);

const [url, database, serializer] = process.argv.slice(2);
const client = new OmbrixDbClient(url, undefined, serializer);
const before = kilobytes('VmHWM');
let rows = 0;
let last;
let error;
try {
  for await (const chunk of client.query({ database, query: 'q' })) {
    rows += 1;
    last = chunk;
  }
} catch (e) {
  error = { code: e.code, message: e.message };
}
const peak = kilobytes('VmHWM');
process.stdout.write(`${JSON.stringify({ rows, last, error, beforeMB: before / 1024, peakMB: peak / 1024 })}\n`);
