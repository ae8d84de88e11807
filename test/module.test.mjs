import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const ombrix = require('../index.js');

test('exports exactly the classes and enums', () => {
  assert.deepEqual(Object.keys(ombrix).sort(), [
    'OmbrixDbClient', 'Point', 'PointFieldType', 'PointValues', 'QueryType', 'Serializer',
    'TimeUnitV2', 'TimeUnitV3', 'Value',
  ]);
});

test('enum members are their string values, in declaration order', () => {
  assert.deepEqual(Object.entries(ombrix.PointFieldType), [
    ['Float', 'float'], ['Integer', 'integer'], ['UInteger', 'uinteger'], ['String', 'string'], ['Boolean', 'boolean'],
  ]);
  assert.deepEqual(Object.entries(ombrix.QueryType), [['Sql', 'sql'], ['OmbrixQl', 'ombrixql'], ['FlightSql', 'flight_sql']]);
  assert.deepEqual(Object.entries(ombrix.TimeUnitV2), [['Second', 's'], ['Millisecond', 'ms'], ['Microsecond', 'us'], ['Nanosecond', 'ns']]);
  assert.deepEqual(Object.entries(ombrix.TimeUnitV3), [
    ['Second', 'second'], ['Millisecond', 'millisecond'], ['Microsecond', 'microsecond'], ['Nanosecond', 'nanosecond'],
  ]);
  assert.deepEqual(Object.entries(ombrix.Serializer), [['Unsafe', 'unsafe'], ['Library', 'library'], ['Raw', 'raw']]);
});

test('Value cannot be constructed and says so with a code like every other failure', () => {
  assert.throws(() => new ombrix.Value(), (e) => {
    assert.equal(e.message, 'Class contains no `constructor`, can not new it!');
    assert.equal(e.code, 'GenericFailure');
    return true;
  });
});

test('each class has the own properties of a class: length, name, prototype and its static methods', () => {
  const cases = [
    ['OmbrixDbClient', ['connect']],
    ['Point', ['fromMeasurement']],
    ['PointValues', ['fromMeasurement']],
    ['Value', []],
  ];
  for (const [name, statics] of cases) {
    const cls = ombrix[name];
    assert.deepEqual(Object.getOwnPropertyNames(cls), ['length', 'name', 'prototype', ...statics], name);
    assert.equal(cls.name, name);
    assert.equal(cls.prototype.constructor, cls, name);
  }
  const made = ombrix.Point.fromMeasurement('m');
  assert.ok(made instanceof ombrix.Point && new ombrix.Point('m') instanceof ombrix.Point);
  class Tagged extends ombrix.Point {
    tagged() { return this.getTag('t'); }
  }
  const sub = new Tagged('m');
  sub.setTag('t', 'v');
  assert.ok(sub instanceof Tagged && sub instanceof ombrix.Point);
  assert.equal(sub.tagged(), 'v');
});

test('a package whose native module was never built says so and how to build it', async () => {
  const { mkdtempSync, cpSync, rmSync } = await import('node:fs');
  const { tmpdir } = await import('node:os');
  const path = await import('node:path');
  const root = path.dirname(require.resolve('../index.js'));
  // The JavaScript of the package without a build and without a platform package, as after
  // `npm install --ignore-scripts` on a platform without a prebuilt module.
  const dir = mkdtempSync(path.join(tmpdir(), 'ombrix-unbuilt-'));
  try {
    cpSync(path.join(root, 'index.js'), path.join(dir, 'index.js'));
    cpSync(path.join(root, 'lib'), path.join(dir, 'lib'), { recursive: true });
    const env = { ...process.env };
    delete env.OMBRIX_NATIVE_PATH;
    const { spawnSync } = await import('node:child_process');
    const r = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(dir)})`], { encoding: 'utf8', env });
    assert.notEqual(r.status, 0);
    assert.match(r.stderr, /ombrixdb-client: the native module is missing/);
    assert.match(r.stderr, /npm rebuild ombrixdb-client/);
    assert.match(r.stderr, new RegExp(`no prebuilt module for ${process.platform}-${process.arch}`));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the row builder refuses column kinds that differ from its own, as the module loads', () => {
  const { useColumnKinds } = require('../lib/row-factory.js');
  assert.throws(() => useColumnKinds({ Null: 0, Decimal: 1 }),
    /column kinds differ from the native module's: missing Constant,.*unknown Decimal/);
});
