import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { throwsWith } from './support/errors.mjs';

const require = createRequire(import.meta.url);
const { Point } = require('../index.js');

function point(measurement, { tags = {}, timestamp = 1, fields = {} } = {}) {
  const p = new Point(measurement);
  for (const [k, v] of Object.entries(tags)) p.setTag(k, v);
  for (const [k, [setter, v]] of Object.entries(fields)) p[setter](k, v);
  if (timestamp !== null) p.timestamp = timestamp;
  return p;
}

function workedExample() {
  return point('my cpu', {
    tags: { host: 'server 1', region: 'eu,west' },
    fields: {
      free: ['setFloatField', 0.25],
      msg: ['setStringField', 'say "hi"'],
      n: ['setIntField', -3],
      ok: ['setBooleanField', true],
      u: ['setUintegerField', 7],
    },
    timestamp: 1700000000,
  });
}

test('the worked example, with and without default tags and precision', () => {
  const p = workedExample();
  const fields = 'free=0.25,msg="say \\"hi\\"",n=-3i,ok=true,u=7u 1700000000';
  assert.equal(p.toLineProtocol(), `my\\ cpu,host=server\\ 1,region=eu\\,west ${fields}`);
  assert.equal(p.toLineProtocol('ms', { dc: 'x', host: 'other' }),
    `my\\ cpu,dc=x,host=server\\ 1,region=eu\\,west ${fields}`);
  assert.deepEqual(p.tagNames, ['host', 'region']);
});

test('no fields, no line; one field makes one', () => {
  const p = point('m', { tags: { a: 'b' } });
  assert.equal(p.toLineProtocol(), null);
  assert.equal(p.toLineProtocol('s', { dc: 'x' }), null);
  p.setBooleanField('b', false);
  assert.equal(p.toLineProtocol(), 'm,a=b b=false 1');
});

test('floats: shortest round-trip digits in positional notation', () => {
  const cases = [
    [5, '5'], [0.25, '0.25'], [0.1, '0.1'], [-2.5, '-2.5'], [1.5e-7, '0.00000015'], [1e-5, '0.00001'],
    [1e21, '1000000000000000000000'], [123456789.125, '123456789.125'], [2 ** 53 + 2, '9007199254740994'],
    [-0, '-0'], [0, '0'], [NaN, 'NaN'], [Infinity, 'inf'], [-Infinity, '-inf'],
    [5e-324, `0.${'0'.repeat(323)}5`], [Number.MAX_VALUE, `17976931348623157${'0'.repeat(292)}`],
    [1 / 3, '0.3333333333333333'],
  ];
  for (const [value, text] of cases) {
    const line = point('m', { fields: { f: ['setFloatField', value] } }).toLineProtocol();
    assert.equal(line, `m f=${text} 1`, String(value));
  }
});

test('integer and unsigned texts', () => {
  const cases = [
    ['setIntField', 5, '5i'], ['setIntField', -9007199254740991, '-9007199254740991i'], ['setIntField', 0, '0i'],
    ['setUintegerField', 5, '5u'], ['setUintegerField', 2n ** 64n - 1n, '18446744073709551615u'],
    ['setUintegerField', 4294967296, '4294967296u'],
    // A number becomes a signed 64-bit integer truncated, saturated, NaN and infinities as 0.
    ['setIntField', 1.9, '1i'], ['setIntField', -1.9, '-1i'], ['setIntField', -0, '0i'], ['setIntField', NaN, '0i'],
    ['setIntField', -Infinity, '0i'], ['setIntField', 2 ** 53 + 2, '9007199254740994i'],
    ['setIntField', 2 ** 63, '9223372036854775807i'], ['setIntField', 1e300, '9223372036854775807i'],
    ['setIntField', -(2 ** 63), '-9223372036854775808i'], ['setUintegerField', 7.9, '7u'],
    ['setUintegerField', 2 ** 53, '9007199254740992u'],
  ];
  for (const [setter, value, text] of cases) {
    assert.equal(point('m', { fields: { f: [setter, value] } }).toLineProtocol(), `m f=${text} 1`);
  }
});

test('fields and tags in ascending byte order', () => {
  const p = point('m', {
    tags: { z: '1', A: '2', a: '3' },
    fields: { b: ['setIntField', 1], a: ['setIntField', 2], B: ['setIntField', 3] },
  });
  assert.equal(p.toLineProtocol(), 'm,A=2,a=3,z=1 B=3i,a=2i,b=1i 1');
});

test('escaping per part', () => {
  const text = 'a=b c,d';
  const p = point(text, { tags: { [text]: text }, fields: { [text]: ['setStringField', text] } });
  assert.equal(p.toLineProtocol(), 'a=b\\ c\\,d,a\\=b\\ c\\,d=a\\=b\\ c\\,d a\\=b\\ c\\,d="a=b c,d" 1');
  const slash = point('m\\x', { tags: { 'k\\': 'v\\"' }, fields: { 'f\\': ['setStringField', 'q"\\'] } });
  assert.equal(slash.toLineProtocol(), 'm\\\\x,k\\\\=v\\\\" f\\\\="q\\"\\\\" 1');
  assert.equal(point('m', { fields: { s: ['setStringField', ''] } }).toLineProtocol(), 'm s="" 1');
  const plain = point('t\tä', { tags: { 'k\t': 'ü' }, fields: { 'é': ['setStringField', 'x\ty'] } });
  assert.equal(plain.toLineProtocol(), 't\tä,k\t=ü é="x\ty" 1');
});

test('line feeds and carriage returns cannot start another line', () => {
  const p = point('m\nx\r', {
    tags: { 'k\n': 'v\r\nw' },
    fields: { 'f\r': ['setIntField', 1], s: ['setStringField', 'a\nb'] },
  });
  assert.equal(p.toLineProtocol(), 'm\\nx\\r,k\\n=v\\r\\nw f\\r=1i,s="a\nb" 1');
});

test('empty names and values', () => {
  const p = point('m', { tags: { '': 'hidden', e: '' }, fields: { '': ['setIntField', 1] } });
  assert.deepEqual(p.tagNames, ['', 'e']);
  assert.equal(p.toLineProtocol(), 'm,e= =1i 1');
});

test('a set timestamp is written exactly, whatever the precision', () => {
  const cases = [[0, '0'], [-5, '-5'], [2n ** 63n - 1n, '9223372036854775807'], [-(2n ** 63n), '-9223372036854775808']];
  for (const [timestamp, text] of cases) {
    const p = point('m', { fields: { f: ['setBooleanField', true] }, timestamp });
    for (const precision of ['s', 'ms', 'us', 'ns', undefined]) {
      assert.equal(p.toLineProtocol(precision), `m f=true ${text}`);
    }
  }
});

test('without a timestamp the clock is written in the precision', () => {
  const p = point('m', { fields: { f: ['setBooleanField', true] }, timestamp: null });
  const scale = { s: 1n, ms: 1000n, us: 1000000n, ns: 1000000000n };
  for (const precision of ['s', 'ms', 'us', 'ns', undefined]) {
    const unit = scale[precision ?? 'ns'];
    const before = (BigInt(Date.now()) * unit) / 1000n - unit; // a second of slack for rounding
    const line = p.toLineProtocol(precision);
    const after = (BigInt(Date.now()) * unit) / 1000n + unit;
    const match = /^m f=true (\d+)$/.exec(line);
    assert.ok(match, line);
    const digits = { 1n: 10, 1000n: 13, 1000000n: 16, 1000000000n: 19 }[unit];
    assert.equal(match[1].length, digits, line);
    const value = BigInt(match[1]);
    assert.ok(value >= before && value <= after, `${precision}: ${value} not in [${before}, ${after}]`);
  }
  assert.equal(p.timestamp, null);
});

test('default tags: escaped, never doubled, empty keys dropped, the point unchanged', () => {
  const p = point('m', { tags: { host: 'a' }, fields: { f: ['setIntField', 1] } });
  const line = p.toLineProtocol(null, { 'd c': 'x,y', host: 'other', '': 'e', skip: undefined });
  assert.equal(line, 'm,d\\ c=x\\,y,host=a f=1i 1');
  assert.deepEqual(p.tagNames, ['host']);
  assert.equal(p.toLineProtocol(undefined, null), 'm,host=a f=1i 1');
  throwsWith(() => p.toLineProtocol('s', { dc: 5 }), 'StringExpected', 'Failed to convert JavaScript value `Number 5` into a string');
});

test('default tags whose reading formats another point leave both lines whole', () => {
  const other = point('o', { tags: { t: 'é' }, fields: { x: ['setIntField', 2] }, timestamp: 9 });
  const p = point('m', { tags: { host: 'a' }, fields: { f: ['setIntField', 1] } });
  let inner;
  const defaults = { get dc() { inner = other.toLineProtocol(); return 'x'; } };
  assert.equal(p.toLineProtocol(null, defaults), 'm,dc=x,host=a f=1i 1');
  assert.equal(inner, 'o,t=é x=2i 9');
});
