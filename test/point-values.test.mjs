import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { throwsWith } from './support/errors.mjs';

const require = createRequire(import.meta.url);
const { PointValues, Point } = require('../index.js');

const FIELD_INPUT = /^Value is non of these types `/;

test('fromMeasurement is a static, non-enumerable, non-writable own property', () => {
  for (const cls of [PointValues, Point]) {
    const d = Object.getOwnPropertyDescriptor(cls, 'fromMeasurement');
    assert.equal(typeof d.value, 'function');
    assert.equal(d.enumerable, false);
    assert.equal(d.writable, false);
    assert.equal(Object.hasOwn(cls.prototype, 'fromMeasurement'), false);
  }
});

test('timestamp, measurement and tagNames are read-only accessors on the prototype', () => {
  for (const name of ['timestamp', 'measurement', 'tagNames']) {
    const d = Object.getOwnPropertyDescriptor(PointValues.prototype, name);
    assert.equal(typeof d.get, 'function', name);
    assert.equal(d.set, undefined, name);
  }
  const pv = new PointValues('m');
  pv.setTimestamp(3);
  assert.throws(() => { pv.timestamp = 9; }, TypeError);
  assert.throws(() => { pv.measurement = 'x'; }, TypeError);
  assert.equal(pv.timestamp, 3);
  assert.equal(pv.measurement, 'm');
});

test('instance members are enumerable, writable and configurable', () => {
  const d = Object.getOwnPropertyDescriptor(PointValues.prototype, 'getField');
  assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true]);
});

test('a new instance is empty and keeps its measurement, the empty text included', () => {
  for (const make of [(m) => new PointValues(m), (m) => PointValues.fromMeasurement(m)]) {
    for (const m of ['cpu', '']) {
      const pv = make(m);
      assert.ok(pv instanceof PointValues);
      assert.equal(pv.measurement, m);
      assert.equal(pv.timestamp, null);
      assert.deepEqual(pv.tagNames, []);
      assert.deepEqual(pv.getFieldNames(), []);
      assert.equal(pv.hasFields(), false);
    }
  }
});

test('instances from fromMeasurement work like constructed ones', () => {
  const pv = PointValues.fromMeasurement('m');
  pv.setTag('a', 'b');
  pv.setField('f', 1);
  assert.deepEqual(pv.tagNames, ['a']);
  assert.equal(pv.getField('f'), 1);
  assert.equal(Object.getPrototypeOf(pv), PointValues.prototype);
});

test('constructor needs new and a string measurement', () => {
  throwsWith(() => PointValues('m'), 'GenericFailure', 'Class constructor `PointValues` cannot be invoked without `new`');
  throwsWith(() => new PointValues(), 'StringExpected', 'Failed to convert JavaScript value `Undefined` into a string');
  throwsWith(() => PointValues.fromMeasurement(1), 'StringExpected', /`Number 1`/);
});

test('tags: byte order, replacement, missing ones', () => {
  const pv = new PointValues('m');
  for (const t of ['zeta', 'alpha', 'Beta', 'alp', 'é']) pv.setTag(t, t.toUpperCase());
  pv.setTag('alpha', 'second');
  assert.deepEqual(pv.tagNames, ['Beta', 'alp', 'alpha', 'zeta', 'é']);
  assert.equal(pv.getTag('alpha'), 'second');
  assert.equal(pv.getTag('nope'), null);
  assert.equal(pv.removeTag('nope'), undefined);
  assert.equal(pv.removeTag('alpha'), undefined);
  assert.deepEqual(pv.tagNames, ['Beta', 'alp', 'zeta', 'é']);
});

test('setTimestamp takes a number or a BigInt and keeps it exact', () => {
  const cases = [
    [7, 7], [1.5, 1], [-1.9, -1], [0, 0], [-0, 0], [4294967296, 4294967296], [-5, -5],
    [2 ** 53 - 1, 2 ** 53 - 1], [-(2 ** 53 - 1), -(2 ** 53 - 1)], [2 ** 53, 2n ** 53n], [-(2 ** 53), -(2n ** 53n)],
    [5n, 5], [2n ** 63n - 1n, 2n ** 63n - 1n], [-(2n ** 63n), -(2n ** 63n)], [-(2 ** 63), -(2n ** 63n)],
  ];
  for (const [input, expected] of cases) {
    const pv = new PointValues('m');
    pv.setTimestamp(input);
    assert.equal(pv.timestamp, expected, `setTimestamp(${input})`);
  }
});

test('setTimestamp refuses what it cannot hold and keeps the old value', () => {
  const cases = [
    [NaN, 'InvalidArg', 'Non-finite number cannot be converted into a signed 64-bit integer'],
    [Infinity, 'InvalidArg', 'Non-finite number cannot be converted into a signed 64-bit integer'],
    [-Infinity, 'InvalidArg', 'Non-finite number cannot be converted into a signed 64-bit integer'],
    [2 ** 63, 'InvalidArg', 'Number is out of the range of a signed 64-bit integer'],
    [2n ** 63n, 'InvalidArg', 'BigInt is out of the range of a signed 64-bit integer'],
    [-(2n ** 63n) - 1n, 'InvalidArg', 'BigInt is out of the range of a signed 64-bit integer'],
    ['5', 'NumberExpected', 'Failed to convert JavaScript value of type `String` into a signed 64-bit integer'],
    [undefined, 'NumberExpected', 'Failed to convert JavaScript value of type `Undefined` into a signed 64-bit integer'],
  ];
  for (const [input, code, message] of cases) {
    const pv = new PointValues('m');
    pv.setTimestamp(11);
    throwsWith(() => pv.setTimestamp(input), code, message);
    assert.equal(pv.timestamp, 11);
  }
});

test('setField stores by the input kind, and a requested kind must match it', () => {
  const stored = [
    [5, undefined, 'float', 5], [5, 'float', 'float', 5], [true, 'boolean', 'boolean', true],
    ['x', 'string', 'string', 'x'], [NaN, null, 'float', NaN], [false, undefined, 'boolean', false],
  ];
  for (const [value, kind, type, back] of stored) {
    const pv = new PointValues('m');
    pv.setField('f', value, kind);
    assert.equal(pv.getFieldType('f'), type);
    assert.equal(pv.getField('f'), back);
  }
  const refused = [
    [5, 'integer', 'GenericFailure', 'Type mismatch: provided float value but expected type Integer'],
    [5, 'uinteger', 'GenericFailure', 'Type mismatch: provided float value but expected type UInteger'],
    [true, 'string', 'GenericFailure', 'Type mismatch: provided boolean value but expected type String'],
    ['x', 'uinteger', 'GenericFailure', 'Type mismatch: provided string value but expected type UInteger'],
    ['x', 'boolean', 'GenericFailure', 'Type mismatch: provided string value but expected type Boolean'],
    [null, undefined, 'InvalidArg', FIELD_INPUT],
    [10n, undefined, 'InvalidArg', FIELD_INPUT],
    [{}, undefined, 'InvalidArg', FIELD_INPUT],
    [5, 'Float', 'InvalidArg', 'value `Float` does not match any variant of enum `PointFieldType`'],
  ];
  for (const [value, kind, code, message] of refused) {
    const pv = new PointValues('m');
    pv.setStringField('f', 'before');
    throwsWith(() => pv.setField('f', value, kind), code, message);
    assert.equal(pv.getStringField('f'), 'before');
  }
});

test('the FieldInput failure lists the five accepted kinds', () => {
  throwsWith(() => new PointValues('m').setField('f', undefined), 'InvalidArg',
    'Value is non of these types `boolean`, `double`, `unsigned 32-bit integer`, `signed 64-bit integer`, `text`, ');
});

test('typed reads: absent is null, another kind is a mismatch', () => {
  const pv = new PointValues('m');
  pv.setFloatField('f', 1.5);
  pv.setIntField('i', -2);
  pv.setUintegerField('u', 3);
  pv.setStringField('s', 'x');
  pv.setBooleanField('b', true);
  const readers = {
    getFloatField: ['f', 1.5, 'Field exists but is not a float'],
    getIntField: ['i', -2, 'Field exists but is not an integer'],
    getUintegerField: ['u', 3, 'Field exists but is not an unsigned integer'],
    getStringField: ['s', 'x', 'Field exists but is not a string'],
    getBooleanField: ['b', true, 'Field exists but is not a boolean'],
  };
  for (const [reader, [own, value, message]] of Object.entries(readers)) {
    assert.equal(pv[reader](own), value);
    assert.equal(pv[reader]('missing'), null);
    for (const other of ['f', 'i', 'u', 's', 'b'].filter((n) => n !== own)) {
      throwsWith(() => pv[reader](other), 'GenericFailure', message);
    }
  }
  assert.deepEqual(['f', 'i', 'u', 's', 'b'].map((n) => pv.getFieldType(n)),
    ['float', 'integer', 'uinteger', 'string', 'boolean']);
  assert.equal(pv.getFieldType('missing'), null);
});

test('storing under a name replaces any kind', () => {
  const pv = new PointValues('m');
  pv.setFloatField('x', 1.5);
  throwsWith(() => pv.getIntField('x'), 'GenericFailure', 'Field exists but is not an integer');
  assert.equal(pv.getFieldType('x'), 'float');
  pv.setIntField('x', 2);
  throwsWith(() => pv.getFloatField('x'), 'GenericFailure', 'Field exists but is not a float');
  assert.equal(pv.getIntField('x'), 2);
  assert.deepEqual(pv.getFieldNames(), ['x']);
});

test('getField returns the stored value whatever kind is asked, but checks the kind', () => {
  const pv = new PointValues('m');
  pv.setIntField('i', 4);
  assert.equal(pv.getField('i', 'string'), 4);
  assert.equal(pv.getField('missing', 'float'), null);
  throwsWith(() => pv.getField('i', 'Float'), 'InvalidArg', 'value `Float` does not match any variant of enum `PointFieldType`');
});

test('setUintegerField takes 64-bit values exactly and refuses the rest', () => {
  const stored = [
    [7.9, 7], [0, 0], [4294967296, 4294967296], [2 ** 53 - 1, 2 ** 53 - 1], [2 ** 53, 2n ** 53n],
    [7n, 7], [2n ** 64n - 1n, 2n ** 64n - 1n],
  ];
  for (const [input, expected] of stored) {
    const pv = new PointValues('m');
    pv.setUintegerField('u', input);
    assert.equal(pv.getUintegerField('u'), expected, `setUintegerField(${input})`);
    assert.equal(pv.getField('u'), expected);
  }
  const refused = [
    [-1, 'Negative number cannot be converted into an unsigned 64-bit integer'],
    [-0.5, 'Negative number cannot be converted into an unsigned 64-bit integer'],
    [NaN, 'Non-finite number cannot be converted into an unsigned 64-bit integer'],
    [Infinity, 'Non-finite number cannot be converted into an unsigned 64-bit integer'],
    [2 ** 64, 'Number is out of the range of an unsigned 64-bit integer'],
    [2n ** 64n, 'BigInt is out of the range of an unsigned 64-bit integer'],
    [-1n, 'BigInt is out of the range of an unsigned 64-bit integer'],
  ];
  for (const [input, message] of refused) {
    const pv = new PointValues('m');
    throwsWith(() => pv.setUintegerField('u', input), 'InvalidArg', message);
    assert.equal(pv.hasFields(), false);
  }
});

test('setFields stores booleans, floats and strings and skips undefined', () => {
  const pv = new PointValues('m');
  pv.setIntField('a', 9);
  pv.setFields({ a: 1, b: 'x', c: true, d: undefined });
  assert.deepEqual(pv.getFieldNames(), ['a', 'b', 'c']);
  assert.deepEqual(['a', 'b', 'c'].map((n) => [pv.getFieldType(n), pv.getField(n)]),
    [['float', 1], ['string', 'x'], ['boolean', true]]);
});

test('setFields stores nothing when one value does not convert', () => {
  for (const bad of [5n, null, [1], Symbol('s')]) {
    const pv = new PointValues('m');
    throwsWith(() => pv.setFields({ a: 1, b: bad, c: 'x' }), 'InvalidArg', FIELD_INPUT);
    assert.equal(pv.hasFields(), false);
  }
});

test('removeField removes, and fails for a missing name', () => {
  const pv = new PointValues('m');
  pv.setBooleanField('x', false);
  assert.equal(pv.removeField('x'), undefined);
  assert.equal(pv.hasFields(), false);
  throwsWith(() => pv.removeField('x'), 'GenericFailure', "Field 'x' not found");
  throwsWith(() => pv.removeField('temp'), 'GenericFailure', "Field 'temp' not found");
});

test('many tags and fields stay sorted through inserts and removals', () => {
  const pv = new PointValues('m');
  const names = Array.from({ length: 200 }, (_, i) => `k${(i * 7919) % 200}`);
  names.forEach((n, i) => { pv.setTag(n, `v${i}`); pv.setIntField(n, i); });
  names.filter((_, i) => i % 2).forEach((n) => { pv.removeTag(n); pv.removeField(n); });
  const kept = names.filter((_, i) => i % 2 === 0);
  const sorted = [...kept].sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  assert.deepEqual(pv.tagNames, sorted);
  assert.deepEqual(pv.getFieldNames(), sorted);
  kept.forEach((n) => assert.equal(pv.getTag(n), `v${names.indexOf(n)}`));
  kept.forEach((n) => assert.equal(pv.getIntField(n), names.indexOf(n)));
});

test('keys sort by their UTF-8 bytes and compare as UTF-8 text, a lone surrogate as U+FFFD', () => {
  const pv = new PointValues('m');
  // U+E000 and U+FFFD come before U+1F600 in UTF-8, after it in UTF-16.
  for (const k of ['😀', '\uFFFD', 'z', '\uE000']) pv.setTag(k, k);
  assert.deepEqual(pv.tagNames, ['z', '\uE000', '\uFFFD', '😀']);
  pv.setTag('\uD800', 'lone');
  assert.equal(pv.getTag('\uFFFD'), 'lone');
  assert.equal(pv.tagNames.length, 4);
  pv.setIntField('😀', 1);
  pv.setIntField('\uFFFF', 2);
  assert.deepEqual(pv.getFieldNames(), ['\uFFFF', '😀']);
});

test('integer reads: -0 reads as 0, 2^53 and beyond as the getters give them', () => {
  const pv = new PointValues('m');
  pv.setIntField('i', -0);
  assert.ok(Object.is(pv.getIntField('i'), 0));
  pv.setIntField('big', 2 ** 63);
  assert.equal(pv.getIntField('big'), 2 ** 63);
  assert.equal(pv.getField('big'), 2 ** 63);
  pv.setTimestamp(-0);
  assert.ok(Object.is(pv.timestamp, 0));
});
