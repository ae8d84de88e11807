// Cross-checks of the Arrow layer against apache-arrow: our decoder must read what it writes,
// and it must read what our writer produces, with equal values.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as A from 'apache-arrow';
import {
  primitiveTable, expectedPrimitive, nestedTable, expectedNested, viewsAndUnionsTable, expectedViewsAndUnions,
  seriesTable, canonicalColumn,
} from './support/arrow-fixtures.mjs';

const buildDir = process.env.OMBRIX_BUILD_DIR || path.resolve(import.meta.dirname, '..', 'build');
const dumpTool = path.join(buildDir, 'arrow_dump');

function run(bytes, args = []) {
  assert.ok(fs.existsSync(dumpTool), `${dumpTool} is missing: build the project first`);
  const r = spawnSync(dumpTool, args, { input: bytes, timeout: 30000, maxBuffer: 1 << 28 });
  assert.equal(r.status, 0, `arrow_dump failed: ${r.stderr}`);
  return r.stdout;
}
const decode = (bytes) => JSON.parse(run(bytes).toString());

function rewrite(bytes, slice) {
  const out = run(bytes, ['--rewrite', ...(slice ? ['--slice', String(slice[0]), String(slice[1])] : [])]);
  const streams = [];
  for (let pos = 0; pos < out.length;) {
    const size = Number(out.readBigUInt64LE(pos));
    streams.push(out.subarray(pos + 8, pos + 8 + size));
    pos += 8 + size;
  }
  return streams;
}

const columnsOf = (batch) => Object.fromEntries(batch.columns.map((c) => [c.name, c.values]));
const canonicalTable = (table) =>
  Object.fromEntries(table.schema.fields.map((f) => [f.name, canonicalColumn(table.getChild(f.name))]));
const sliceAll = (cols, begin, end) => Object.fromEntries(Object.entries(cols).map(([k, v]) => [k, v.slice(begin, end)]));

const cases = [
  ['flat types with nulls', primitiveTable, expectedPrimitive],
  ['nested types and dictionaries', nestedTable, expectedNested],
  ['views, intervals and unions', viewsAndUnionsTable, expectedViewsAndUnions],
];

for (const [name, make, expected] of cases) {
  test(`decoder reads apache-arrow streams: ${name}`, () => {
    const table = make();
    const result = decode(A.tableToIPC(table, 'stream'));
    assert.deepEqual(result.errors, []);
    assert.equal(result.batches.length, 1);
    assert.deepEqual(columnsOf(result.batches[0]), expected());
    assert.deepEqual(canonicalTable(table), expected(), 'fixture and apache-arrow agree');
  });

  test(`writer output reads back in apache-arrow: ${name}`, () => {
    const streams = rewrite(A.tableToIPC(make(), 'stream'));
    assert.equal(streams.length, 1);
    assert.deepEqual(canonicalTable(A.tableFromIPC(streams[0])), expected());
    assert.equal(streams[0].readUInt32LE(0), 0xffffffff, 'continuation marker');
    assert.deepEqual([...streams[0].subarray(-8)], [255, 255, 255, 255, 0, 0, 0, 0], 'end-of-stream marker');
  });

  for (const [begin, length] of [[1, 2], [2, 1], [0, 0]]) {
    test(`writer rebases slices [${begin}, +${length}): ${name}`, () => {
      const [stream] = rewrite(A.tableToIPC(make(), 'stream'), [begin, length]);
      const back = A.tableFromIPC(stream);
      assert.equal(back.numRows, length);
      assert.deepEqual(canonicalTable(back), sliceAll(expected(), begin, begin + length));
    });
  }
}

test('many batches, odd slices and dictionaries of a time-series table', () => {
  const table = seriesTable(1037);
  const batches = new A.Table([...table.slice(0, 1000).batches, ...table.slice(1000).batches]);
  const bytes = A.tableToIPC(batches, 'stream');
  const result = decode(bytes);
  assert.deepEqual(result.errors, []);
  const decoded = result.batches.map(columnsOf);
  const want = batches.batches.map((b) => canonicalTable(new A.Table(b)));
  assert.deepEqual(decoded, want);
  for (const [begin, length] of [[13, 501], [7, 30]]) {
    const streams = rewrite(bytes, [begin, length]);
    assert.equal(streams.length, 2);
    streams.forEach((s, k) => {
      const back = canonicalTable(A.tableFromIPC(s));
      const n = Math.min(length, Math.max(0, batches.batches[k].numRows - begin));
      assert.deepEqual(back, sliceAll(want[k], begin, begin + n));
    });
  }
});

test('a schema without batches yields nothing; an empty batch yields an empty batch', () => {
  const schema = primitiveTable().schema;
  assert.deepEqual(decode(A.tableToIPC(new A.Table(schema), 'stream')), { batches: [], errors: [] });
  const empty = primitiveTable().slice(0, 0);
  const bytes = A.tableToIPC(new A.Table([new A.RecordBatch(schema, A.makeData({
    type: new A.Struct(schema.fields), length: 0, children: empty.data[0].children,
  }))]), 'stream');
  const result = decode(bytes);
  assert.deepEqual(result.errors, []);
  assert.equal(result.batches.length, 1);
  assert.equal(result.batches[0].rows, 0);
  const [stream] = rewrite(bytes);
  const back = A.tableFromIPC(stream);
  assert.equal(back.numRows, 0);
  assert.deepEqual(back.schema.fields.map((f) => f.name), schema.fields.map((f) => f.name));
});

test('a truncated or damaged stream gives error items, never a crash', () => {
  const bytes = A.tableToIPC(seriesTable(50), 'stream');
  for (const cut of [3, 9, 100, bytes.length - 20]) {
    const result = decode(bytes.subarray(0, cut));
    assert.ok(result.errors.length >= 1, `cut at ${cut}`);
  }
  const damaged = Buffer.from(bytes);
  for (let i = 200; i < damaged.length; i += 97) damaged[i] ^= 0x5a;
  const result = decode(damaged);
  assert.ok(result.errors.length + result.batches.length >= 1);
});
