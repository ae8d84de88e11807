// Run from a user project that installed the packed client: writes points and
// queries them back through each row serializer against the server at URL,
// and prints which native module file did it.
// With OTHER (the repository's index.js), also loads that module beside the
// installed one in the same process and checks that both work.
// Usage: node write-and-query.mjs URL [OTHER]
import { OmbrixDbClient, Point, Serializer } from 'ombrixdb-client';
import { createRequire } from 'node:module';
import path from 'node:path';

const [url, otherPath] = process.argv.slice(2);
for (const serializer of [Serializer.Library, Serializer.Unsafe]) {
  const client = new OmbrixDbClient(url, undefined, serializer);
  const point = new Point('m');
  point.setFloatField('f', 1);
  point.timestamp = 1;
  await client.write([point.toLineProtocol()], 'db');
  const rows = [];
  for await (const row of client.query({ database: 'db', query: 'SELECT * FROM m' })) rows.push(row);
  if (rows.length < 1 || rows[0].f !== 1) throw new Error(`unexpected rows ${JSON.stringify(rows)}`);
}
const loaded = Object.keys(createRequire(import.meta.url).cache).filter((f) => f.endsWith('.node'));
console.log(`installed package works on ${process.arch}: wrote and read back through ` +
  `${loaded.map((f) => path.relative(process.cwd(), f)).join(', ')}`);
if (otherPath) {
  const other = createRequire(import.meta.url)(otherPath);
  const total = [];
  for (const [i, m] of [other, { OmbrixDbClient }].entries()) {
    const client = new m.OmbrixDbClient(url);
    await client.write([`m f=2 ${10 + i}`], 'db');
    for await (const row of client.query({ database: 'db', query: 'SELECT count(*) AS n FROM m' })) total.push(Number(row.n));
  }
  if (total[1] !== total[0] + 1) throw new Error(`unexpected counts ${total}`);
  console.log('and beside the source-built module in one process');
}
