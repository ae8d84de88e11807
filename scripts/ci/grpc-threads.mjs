// Run from a user project that installed the packed client, under a narrow
// CPU affinity: with one query open against the server at URL (database
// "db" holds rows, as write-and-query.mjs leaves it), gRPC's own thread pools
// must be sized from the CPUs the process may use, not the machine's. Prints
// the process's threads by name.
// Usage: taskset -c 0,1 node grpc-threads.mjs URL (thread-names.cjs beside it)
import { createRequire } from 'node:module';
import os from 'node:os';
import { OmbrixDbClient } from 'ombrixdb-client';

const { threadNames } = createRequire(import.meta.url)('./thread-names.cjs');

const [url] = process.argv.slice(2);
const cpus = os.availableParallelism();
const client = new OmbrixDbClient(url);
const rows = client.query({ database: 'db', query: 'SELECT * FROM m' })[Symbol.asyncIterator]();
await rows.next();
const names = threadNames();
while (!(await rows.next()).done);
await client.close();
console.log(`threads with one query open, ${cpus} usable CPUs: ${JSON.stringify(names)}`);
// gRPC 1.51's pools: the event engine's reserve (at least 2), which may add
// a thread or two for a burst of work and retires them when idle (sized from
// the machine's cores it would be 15 or more here), and the callback queue's
// pollers (half the CPUs, at least 2).
const bounds = { event_engine: Math.max(2, cpus) + 2, nexting_thread: Math.max(2, Math.floor(cpus / 2)) };
for (const [name, bound] of Object.entries(bounds)) {
  if ((names[name] ?? 0) > bound) throw new Error(`${names[name]} ${name} threads for ${cpus} usable CPUs`);
}
