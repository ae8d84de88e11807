// Runs one query in a process of its own and prints what it gave and the process's peak
// resident memory, so that a test can bound what a response costs the client.
// Usage: node query-memory.mjs <url> <database> <serializer>; prints one JSON line.
import { createRequire } from 'node:module';
import { processStatus } from './process-stats.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../../index.js');

const [url, database, serializer] = process.argv.slice(2);
const client = new OmbrixDbClient(url, undefined, serializer);
const before = processStatus(process.pid).peak;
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
const peak = processStatus(process.pid).peak;
process.stdout.write(`${JSON.stringify({ rows, last, error, beforeMB: before, peakMB: peak })}\n`);
