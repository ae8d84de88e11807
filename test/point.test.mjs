import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { throwsWith } from './support/errors.mjs';

const require = createRequire(import.meta.url);
const { Point, PointValues } = require('../index.js');

test('Point has its own members and lacks the generic field and timestamp methods', () => {
  const shared = [
    'getBooleanField', 'getFieldNames', 'getFieldType', 'getFloatField', 'getIntField', 'getStringField', 'getTag',
    'getUintegerField', 'hasFields', 'measurement', 'removeField', 'removeTag', 'setBooleanField', 'setFields',
    'setFloatField', 'setIntField', 'setStringField', 'setTag', 'setUintegerField', 'tagNames', 'timestamp',
  ];
  const members = (cls) => Object.getOwnPropertyNames(cls.prototype).filter((n) => n !== 'constructor').sort();
  assert.deepEqual(members(Point), [...shared, 'toLineProtocol'].sort());
  assert.deepEqual(members(PointValues), [...shared, 'getField', 'setField', 'setTimestamp'].sort());
  const p = new Point('m');
  for (const missing of ['getField', 'setField', 'setTimestamp']) {
    assert.equal(p[missing], undefined);
    assert.throws(() => p[missing]('x'), TypeError);
  }
  for (const name of ['timestamp', 'measurement']) {
    const d = Object.getOwnPropertyDescriptor(Point.prototype, name);
    assert.equal(typeof d.get, 'function');
    assert.equal(typeof d.set, 'function');
  }
});

test('Point and PointValues are independent classes', () => {
  const p = Point.fromMeasurement('m');
  assert.ok(p instanceof Point);
  assert.ok(!(p instanceof PointValues));
  assert.ok(!(new PointValues('m') instanceof Point));
});

test('measurement: a non-empty text replaces it, the empty text is ignored', () => {
  const p = new Point('cpu');
  assert.equal(p.measurement, 'cpu');
  assert.equal(p.timestamp, null);
  p.measurement = '';
  assert.equal(p.measurement, 'cpu');
  p.measurement = 'mem';
  assert.equal(p.measurement, 'mem');
  assert.equal(new Point('').measurement, '');
});

test('timestamp can be set and overwritten, exactly', () => {
  const p = new Point('m');
  p.timestamp = 5;
  assert.equal(p.timestamp, 5);
  p.timestamp = 4294967301;
  assert.equal(p.timestamp, 4294967301);
  p.timestamp = 1700000000123456789n;
  assert.equal(p.timestamp, 1700000000123456789n);
  p.timestamp = 2.9;
  assert.equal(p.timestamp, 2);
});

test('a failing assignment throws and leaves the point unchanged', () => {
  const p = new Point('cpu');
  p.timestamp = 8;
  throwsWith(() => { p.measurement = 5; }, 'StringExpected', 'Failed to convert JavaScript value `Number 5` into a string');
  throwsWith(() => { p.timestamp = 'x'; }, 'NumberExpected',
    'Failed to convert JavaScript value of type `String` into a signed 64-bit integer');
  throwsWith(() => { p.timestamp = NaN; }, 'InvalidArg',
    'Non-finite number cannot be converted into a signed 64-bit integer');
  throwsWith(() => { p.timestamp = 2n ** 64n; }, 'InvalidArg', 'BigInt is out of the range of a signed 64-bit integer');
  assert.equal(p.measurement, 'cpu');
  assert.equal(p.timestamp, 8);
});

test('shared members behave as in PointValues', () => {
  const p = new Point('m');
  p.setTag('a', 'x');
  assert.equal(p.getTag('a'), 'x');
  assert.equal(p.getTag('b'), null);
  p.setFields({ f: 1, s: 's' });
  p.setUintegerField('u', 2n ** 64n - 1n);
  assert.deepEqual(p.getFieldNames(), ['f', 's', 'u']);
  assert.equal(p.getUintegerField('u'), 2n ** 64n - 1n);
  throwsWith(() => p.getIntField('f'), 'GenericFailure', 'Field exists but is not an integer');
  throwsWith(() => p.removeField('zz'), 'GenericFailure', "Field 'zz' not found");
});

test('constructor needs new', () => {
  throwsWith(() => Point('m'), 'GenericFailure', 'Class constructor `Point` cannot be invoked without `new`');
});

test('toLineProtocol checks its precision against TimeUnitV2', () => {
  const p = new Point('m');
  p.setIntField('i', 1);
  p.timestamp = 3;
  throwsWith(() => p.toLineProtocol('seconds'), 'InvalidArg', 'value `seconds` does not match any variant of enum `TimeUnitV2`');
  throwsWith(() => p.toLineProtocol('second'), 'InvalidArg', 'value `second` does not match any variant of enum `TimeUnitV2`');
  for (const precision of ['s', 'ms', 'us', 'ns', undefined, null]) assert.equal(p.toLineProtocol(precision), 'm i=1i 3');
  assert.equal(p.toLineProtocol(), p.toLineProtocol());
});

test('many points created and collected keep working, and a collected one frees its place', async () => {
  const { setFlagsFromString } = await import('node:v8');
  const { runInNewContext } = await import('node:vm');
  setFlagsFromString('--expose-gc');
  const gc = runInNewContext('gc');
  const kept = [];
  for (let round = 0; round < 4; round++) {
    for (let i = 0; i < 20000; i++) {
      const p = new Point(`m${i}`);
      p.setIntField('i', i);
      if (i % 3 === 0) kept.push(p);
    }
    gc();
    await new Promise((resolve) => setImmediate(resolve)); // finalizers run after the collection
  }
  kept.forEach((p) => assert.equal(p.getIntField('i') % 3, 0));
  assert.equal(kept.length, 4 * Math.ceil(20000 / 3));
  assert.equal(kept.at(-1).toLineProtocol().startsWith('m19998 i=19998i '), true);
});

test('an instance has no own properties; its members are the prototype\'s, enumerable and configurable', () => {
  const p = new Point('m');
  p.setTag('a', 'b');
  p.setIntField('f', 1);
  p.timestamp = 1;
  assert.deepEqual(Reflect.ownKeys(p), []);
  assert.equal(JSON.stringify(p), '{}');
  for (const cls of [Point, PointValues]) {
    for (const [name, d] of Object.entries(Object.getOwnPropertyDescriptors(cls.prototype))) {
      if (name === 'constructor') continue;
      assert.equal(d.enumerable && d.configurable, true, `${cls.name}.${name}`);
      if ('value' in d) assert.equal(d.writable, true, `${cls.name}.${name}`);
    }
  }
});
