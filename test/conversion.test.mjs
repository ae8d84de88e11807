import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { throwsWith } from './support/errors.mjs';

const require = createRequire(import.meta.url);
const { Point, PointValues } = require('../index.js');

test('a value that is not a string names itself between backquotes', () => {
  const cases = [
    [undefined, 'Undefined'], [null, 'Null'], [Symbol('s'), 'Symbol'], [5, 'Number 5'], [true, 'Boolean true'],
    [7n, 'BigInt 7'], [{ a: 1 }, 'Object {"a":1}'], [function named() {}, 'Function named'],
  ];
  for (const [value, rendering] of cases) {
    throwsWith(() => new Point('m').setTag(value, 'v'), 'StringExpected',
      `Failed to convert JavaScript value \`${rendering}\` into a string`);
  }
});

test('number and boolean conversions name the type and the target', () => {
  const p = new Point('m');
  const cases = [
    [() => p.setFloatField('f', 'x'), 'NumberExpected', 'Failed to convert JavaScript value of type `String` into a number'],
    [() => p.setIntField('f', null), 'NumberExpected', 'Failed to convert JavaScript value of type `Null` into a signed 64-bit integer'],
    [() => p.setIntField('f', 5n), 'NumberExpected', 'Failed to convert JavaScript value of type `BigInt` into a signed 64-bit integer'],
    [() => p.setUintegerField('f', {}), 'NumberExpected', 'Failed to convert JavaScript value of type `Object` into an unsigned 64-bit integer'],
    [() => p.setBooleanField('f', 1), 'BooleanExpected', 'Failed to convert JavaScript value of type `Number` into a boolean'],
  ];
  for (const [call, code, message] of cases) throwsWith(call, code, message);
  assert.equal(p.hasFields(), false);
});

test('arguments convert in order: the first failure wins', () => {
  const p = new Point('m');
  throwsWith(() => p.setFloatField(1, 'x'), 'StringExpected', 'Failed to convert JavaScript value `Number 1` into a string');
  throwsWith(() => new PointValues('m').setField(undefined, null, 'bad'), 'StringExpected', /`Undefined`/);
  throwsWith(() => new PointValues('m').setField('f', null, 'bad'), 'InvalidArg', /^Value is non of these types /);
});

test('enum arguments: the exact value, its no-match and not-a-string messages', () => {
  const pv = new PointValues('m');
  const p = new Point('m');
  p.setIntField('f', 1);
  const cases = [
    [() => pv.getField('f', 'Float'), 'InvalidArg', 'value `Float` does not match any variant of enum `PointFieldType`'],
    [() => pv.getField('f', 5), 'StringExpected',
      'Failed to convert napi value into enum `PointFieldType`. StringExpected, Failed to convert JavaScript value `Number 5` into a string'],
    [() => p.toLineProtocol('S'), 'InvalidArg', 'value `S` does not match any variant of enum `TimeUnitV2`'],
    [() => p.toLineProtocol({}), 'StringExpected',
      'Failed to convert napi value into enum `TimeUnitV2`. StringExpected, Failed to convert JavaScript value `Object {}` into a string'],
  ];
  for (const [call, code, message] of cases) throwsWith(call, code, message);
  assert.equal(pv.getField('f', null), null);
  assert.equal(pv.getField('f', undefined), null);
});

test('a foreign this fails with the unwrap message naming the class', () => {
  const memberOf = (cls, name) => {
    const d = Object.getOwnPropertyDescriptor(cls.prototype, name);
    return d.value ?? d.get;
  };
  const cases = [
    [Point, 'getTag', {}], [Point, 'toLineProtocol', new PointValues('m')], [Point, 'measurement', Object.create(Point.prototype)],
    [Point, 'timestamp', 5], [PointValues, 'getField', new Point('m')], [PointValues, 'tagNames', undefined],
    [PointValues, 'setTimestamp', null], [PointValues, 'hasFields', () => {}],
  ];
  for (const [cls, name, self] of cases) {
    throwsWith(() => memberOf(cls, name).call(self, 'a'), 'InvalidArg',
      `Failed to unwrap exclusive reference of \`${cls.name}\` type from napi value`);
  }
  const setter = Object.getOwnPropertyDescriptor(Point.prototype, 'timestamp').set;
  throwsWith(() => setter.call({}, 1), 'InvalidArg', 'Failed to unwrap exclusive reference of `Point` type from napi value');
});

test('an exception thrown by user code while converting wins over the conversion failure', () => {
  const boom = new Error('boom');
  const throwing = { get a() { throw boom; } };
  const ownKeysThrow = new Proxy({}, { ownKeys() { throw boom; } });
  const cases = [
    () => new Point('m').setFields(throwing),
    () => new PointValues('m').setFields(ownKeysThrow),
    () => { const p = new Point('m'); p.setIntField('f', 1); p.toLineProtocol('s', throwing); },
  ];
  for (const call of cases) assert.throws(call, (e) => e === boom);
});

test('an object whose JSON rendering throws still fails with StringExpected', () => {
  const hostile = { toJSON() { throw new Error('no'); } };
  throwsWith(() => new Point('m').setTag(hostile, 'v'), 'StringExpected', 'Failed to convert JavaScript value `Object` into a string');
});

test('setFields and default tags need an object, never a coerced primitive', () => {
  for (const value of [undefined, null, 5, 'abc', true]) {
    const p = new Point('m');
    throwsWith(() => p.setFields(value), 'ObjectExpected', 'Failed to get property names of given object');
    assert.equal(p.hasFields(), false);
  }
  const p = new Point('m');
  p.setIntField('f', 1);
  throwsWith(() => p.toLineProtocol('s', 'ab'), 'ObjectExpected', 'Failed to get property names of given object');
});

test('long and multi-byte strings survive the conversion', () => {
  const p = new Point('m');
  for (const length of [240, 249, 250, 251, 252, 255, 256, 300, 5000]) {
    for (const unit of ['a', 'é', '€', '😀']) {
      const text = unit.repeat(Math.ceil(length / Buffer.byteLength(unit))).slice(0, length);
      p.setTag('k', text);
      assert.equal(p.getTag('k'), text);
      const shifted = `x${text}`;
      p.setTag('k', shifted);
      assert.equal(p.getTag('k'), shifted);
    }
  }
  p.setTag('k', 'a\uD800b'); // a lone surrogate becomes U+FFFD, as in any UTF-8 conversion
  assert.equal(p.getTag('k'), 'a\uFFFDb');
});
