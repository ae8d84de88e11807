import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { useWriteServer } from './support/write-fixture.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient, Point } = require('../index.js');

const fixture = useWriteServer('points');
let server;
let client;
before(async () => { ({ server, client } = await fixture.start()); });
const { freshDb } = fixture;

function point(measurement, { tags = {}, fields = { f: 1 }, timestamp } = {}) {
  const p = new Point(measurement);
  for (const [k, v] of Object.entries(tags)) p.setTag(k, v);
  p.setFields(fields);
  if (timestamp !== undefined) p.timestamp = timestamp;
  return p;
}

async function body(lines, options) {
  const db = freshDb();
  await client.write(lines, db, options);
  const [request] = await server.requestsFor(db);
  return request.body;
}

test('points beside strings: each formatted in place, strings as given', async () => {
  const a = point('cpu', { tags: { host: 'a b' }, fields: { u: 0.5 }, timestamp: 7 });
  const b = point('mem', { fields: { s: 'x"y', n: 3 }, timestamp: 8n });
  const cases = [
    [[a], 'cpu,host=a\\ b u=0.5 7'],
    [['raw f=1', a, 'raw f=2', b], 'raw f=1\ncpu,host=a\\ b u=0.5 7\nraw f=2\nmem n=3,s="x\\"y" 8'],
    [[a, b, a], 'cpu,host=a\\ b u=0.5 7\nmem n=3,s="x\\"y" 8\ncpu,host=a\\ b u=0.5 7'],
    [['', a, ''], '\ncpu,host=a\\ b u=0.5 7\n'],
    [[a, point('é', { tags: { t: '😀' }, fields: { s: 'ü' }, timestamp: 3 }), b],
      'cpu,host=a\\ b u=0.5 7\né,t=😀 s="ü" 3\nmem n=3,s="x\\"y" 8'],
  ];
  for (const [lines, expected] of cases) assert.equal(await body(lines), expected);
});

test('long lines of strings and points arrive whole and in order, whatever their mix', async () => {
  // Sizes that cross how the lines are handed over in runs and batches.
  const text = (i) => (i % 7 === 0 ? `m,t=é${i} v=${i}i ${i}` : `m v=${i}i ${i}`);
  const p = point('p', { fields: { n: 1 }, timestamp: 9 });
  const shapes = [
    ['strings only', Array.from({ length: 10000 }, (_, i) => text(i))],
    ['a point every 1,024 strings', Array.from({ length: 5000 }, (_, i) => (i % 1025 === 1024 ? p : text(i)))],
    ['points only', Array.from({ length: 9000 }, () => p)],
    ['points of many batches', Array.from({ length: 40000 }, (_, i) => point('p', { fields: { n: i }, timestamp: i }))],
    ['long strings', Array.from({ length: 40 }, (_, i) => `m s="${'x'.repeat(100000 + i)}" ${i}`)],
  ];
  for (const [name, lines] of shapes) {
    const expected = lines.map((l) => (typeof l === 'string' ? l : l.toLineProtocol())).join('\n');
    assert.equal(await body(lines), expected, name);
  }
});

test('defaultTags apply to points only; the point\'s own tag wins', async () => {
  const p = point('m', { tags: { host: 'own' }, timestamp: 1 });
  const text = await body(['s f=1 1', p], { gzip: false, defaultTags: { dc: 'x y', host: 'default' } });
  assert.equal(text, 's f=1 1\nm,dc=x\\ y,host=own f=1 1');
  assert.deepEqual(p.tagNames, ['host']);
});

test('a point without a timestamp takes the clock in the write\'s precision', async () => {
  const cases = [
    [undefined, 19], [{ type: 'V3', field0: 'second' }, 10], [{ type: 'V2', field0: 'ms' }, 13],
    [{ type: 'V3', field0: 'microsecond' }, 16], [{ type: 'V2', field0: 'ns' }, 19],
  ];
  for (const [precision, digits] of cases) {
    const before = BigInt(Date.now());
    const text = await body([point('m'), point('t', { timestamp: 5 })], { gzip: true, precision });
    const [first, second] = text.split('\n');
    const stamp = first.split(' ')[2];
    assert.equal(stamp.length, digits, `${JSON.stringify(precision)}: ${first}`);
    const ms = digits >= 13 ? BigInt(stamp) / 10n ** BigInt(digits - 13) : BigInt(stamp) * 10n ** BigInt(13 - digits);
    assert.ok(ms >= before - 1000n && ms <= BigInt(Date.now()) + 1000n, first);
    assert.equal(second, 't f=1 5', 'a set timestamp is written as stored');
  }
});

test('a point changed after the call does not change what is sent', async () => {
  const p = point('m', { timestamp: 1 });
  const db = freshDb();
  const written = client.write([p], db);
  p.setFloatField('f', 2);
  await written;
  assert.equal((await server.requestsFor(db))[0].body, 'm f=1 1');
});

test('bad elements throw synchronously and send nothing', () => {
  const empty = new Point('m');
  const cases = [
    [['a f=1', empty], 'InvalidArg', 'The Point at index 1 of the lines has no fields, so it makes no line'],
    [['a', Object.create(Point.prototype)], 'InvalidArg', 'Failed to unwrap exclusive reference of `Point` type from napi value'],
    [[point('m'), 5], 'StringExpected', 'Failed to convert JavaScript value `Number 5` into a string'],
    [[point('m'), {}], 'StringExpected', /`Object/],
  ];
  for (const [lines, code, message] of cases) {
    assert.throws(() => client.write(lines, freshDb()), (e) => {
      assert.equal(e.code, code);
      if (message instanceof RegExp) assert.match(e.message, message);
      else assert.equal(e.message, message);
      return true;
    });
  }
});

test('reading the lines can run code that formats or writes other points; every body is still whole', async () => {
  const a = point('a', { timestamp: 1 });
  const other = point('o', { fields: { x: 2 }, timestamp: 2 });
  const innerDb = freshDb();
  const lines = [a, 'raw f=1', a];
  let inner;
  let innerWrite;
  let reads = 0;
  Object.defineProperty(lines, 1, {
    enumerable: true,
    get() {
      inner = other.toLineProtocol();
      // Once the elements were checked, while the points are being taken.
      if (++reads === 2) innerWrite = client.write([other, other], innerDb);
      return 'raw f=1';
    },
  });
  assert.equal(await body(lines), 'a f=1 1\nraw f=1\na f=1 1');
  assert.equal(inner, 'o x=2 2');
  await innerWrite;
  assert.equal((await server.requestsFor(innerDb))[0].body, 'o x=2 2\no x=2 2');
});
