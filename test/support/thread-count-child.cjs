// Counts this process's threads around the module's life, for threads.test.mjs:
// node thread-count-child.cjs <flight server url>. Prints one JSON line.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { threadNames } = require('../../scripts/ci/thread-names.cjs');

const threads = () => fs.readdirSync('/proc/self/task').length;
const drain = async (stream) => { for await (const chunk of stream) void chunk; };

async function main() {
  const url = process.argv[2];
  const counts = { start: threads() };
  const { OmbrixDbClient } = require(path.join(__dirname, '..', '..', 'index.js'));
  counts.loaded = threads();
  const client = await OmbrixDbClient.connect(url);
  const open = (await client.queryAsync({ database: 'drip', query: 'q' }))[Symbol.asyncIterator]();
  await open.next();
  counts.queryOpen = threads();
  counts.namesOpen = threadNames();
  while (!(await open.next()).done);

  // The first client stays open, as a service's would.
  counts.before = threads();
  const many = await Promise.all(Array.from({ length: 200 }, () => OmbrixDbClient.connect(url)));
  await Promise.all(many.map(async (c) => drain(await c.queryAsync({ database: 'rows', query: 'q' }))));
  counts.during = threads();
  await Promise.all(many.map((c) => c.close()));
  many.length = 0;
  for (let i = 0; i < 3; i++) {
    global.gc();
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  counts.after = threads();
  await client.close();
  process.stdout.write(`${JSON.stringify(counts)}\n`);
}

main().catch((e) => {
  process.stderr.write(`${e.stack}\n`);
  process.exit(1);
});
