// Every exported method, getter, setter and constructor called with seeded
// random garbage: wrong types, foreign receivers, proxies whose traps throw,
// objects whose getters throw, huge texts. Each call returns, throws an
// Error, or gives a promise or stream that settles; none crashes or hangs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { TestServer } from './support/http-server.mjs';
import { FlightServer } from './support/flight-server.mjs';
import { prng } from './support/prng.mjs';

const require = createRequire(import.meta.url);
const ombrix = require('../index.js');
const { OmbrixDbClient, Point, PointValues, Value } = ombrix;

const CALLS = 6000;
const TRAP = 'thrown by a trap';

let writeServer;
let flight;
before(async () => {
  [writeServer, flight] = await Promise.all([TestServer.start(), FlightServer.start()]);
});
after(async () => {
  await writeServer?.stop();
  await flight?.stop();
});

const throwing = new Proxy({}, new Proxy({}, { get: () => () => { throw new Error(TRAP); } }));
const getterThrows = (keys) => Object.defineProperties({}, Object.fromEntries(keys.map((k) => [k, {
  enumerable: true, get() { throw new Error(TRAP); },
}])));

function garbage(r, depth = 0) {
  const leaves = [
    undefined, null, true, false, 0, -0, 1, -1, 0.5, NaN, Infinity, -Infinity, 2 ** 32, 2 ** 53, 2 ** 64, -(2 ** 63),
    1n, -1n, 2n ** 63n, 2n ** 64n, -(2n ** 64n), '', 'x', 'ms', 'ns', 'raw', 'library', 'sql', 'V2', 'float', 'é😀',
    '\0', '\n', 'a\u0000b', '\ud800', 'x'.repeat(1 << 20), Symbol('s'), () => {}, new Date(0), Buffer.from('ab'),
    new Uint8Array(3), Object.create(null), throwing, getterThrows(['database', 'query', 'gzip', 'type', 'field0']),
    [], ['a f=1'], ['a f=1', 2], [throwing], new Array(3), { length: 2 ** 32 - 1 },
  ];
  // Half of the values are plausible, so that calls get past their first argument.
  const plausible = [
    'm', 'f', 'db', 1, 2.5, true, 'float', 'integer', 'uinteger', 's', 'ms', ['m f=1'], ['m f=1', 'm f=2'],
    { database: 'db', query: 'q' }, { database: 'db', query: 'q', type: 'sql', params: { a: '1' } },
    { gzip: false }, { gzip: true, noSync: true, precision: { type: 'V3', field0: 'second' } },
    { gzip: false, headers: { 'x-a': 'b' }, defaultTags: { t: 'v' } }, { type: 'V2', field0: 'ms' }, { f: 1, s: 'x' },
  ];
  if (depth > 1 || r.next() < 0.6) return r.pick(r.next() < 0.5 ? plausible : leaves);
  const shapes = [
    () => ({ database: garbage(r, depth + 1), query: garbage(r, depth + 1), type: garbage(r, depth + 1),
      params: garbage(r, depth + 1) }),
    () => ({ gzip: garbage(r, depth + 1), noSync: garbage(r, depth + 1), precision: garbage(r, depth + 1),
      headers: garbage(r, depth + 1), defaultTags: garbage(r, depth + 1) }),
    () => ({ type: r.pick(['V2', 'V3', 'V4', 1]), field0: garbage(r, depth + 1) }),
    () => ({ keepAliveInterval: garbage(r, depth + 1), keepAliveTimeout: garbage(r, depth + 1) }),
    () => ({ [r.pick(['k', '', 'é', '\0', '__proto__', 'toString'])]: garbage(r, depth + 1) }),
    () => [garbage(r, depth + 1), garbage(r, depth + 1)],
  ];
  return r.pick(shapes)();
}

function members(cls) {
  return Object.getOwnPropertyNames(cls.prototype).filter((n) => n !== 'constructor')
    .map((name) => [name, Object.getOwnPropertyDescriptor(cls.prototype, name)]);
}

test(`${CALLS} calls with random garbage only throw Errors or settle`, async () => {
  const r = prng(0xbad5eed);
  const writer = new OmbrixDbClient(writeServer.url, 'token');
  const readers = ['unsafe', 'library', 'raw'].map((s) => new OmbrixDbClient(flight.url, 'token', s));
  const receivers = () => [new Point('m'), new PointValues('m'), writer, {}, Object.create(Point.prototype),
    Object.create(OmbrixDbClient.prototype), Point.prototype, undefined, 42, throwing];
  const classes = [Point, PointValues, OmbrixDbClient];
  const pending = [];
  const codes = new Map();
  const count = (key) => codes.set(key, (codes.get(key) ?? 0) + 1);
  const settle = (value) => {
    if (value instanceof Promise) pending.push(value.then(() => count('resolved'), (e) => count(`rejected ${e?.code}`)));
    if (value instanceof ReadableStream) pending.push(value.cancel().then(() => count('stream')));
  };

  for (let i = 0; i < CALLS; i++) {
    const cls = r.pick(classes);
    const args = Array.from({ length: Math.floor(r.next() * 5) }, () => garbage(r));
    const roll = r.next();
    let what;
    let call;
    if (roll < 0.1) {
      what = `new ${cls.name}`;
      call = () => (cls === OmbrixDbClient
        ? new OmbrixDbClient(r.pick([flight.url, writeServer.url, ...args.slice(0, 1)]), ...args.slice(1))
        : new cls(...args));
    } else if (roll < 0.15) {
      what = `${cls.name} or Value called without new`;
      call = () => r.pick([cls, Value, cls.fromMeasurement ?? cls])(...args);
    } else {
      const [name, desc] = r.pick(members(cls));
      what = `${cls.name}.${name}`;
      // The write client's server takes no queries: a query there waits for headers that never come.
      // close() ends its client for good: it gets one of its own.
      const own = cls !== OmbrixDbClient ? new cls('m') : name === 'write' ? writer
        : name === 'close' ? new OmbrixDbClient(flight.url) : r.pick(readers);
      const self = r.next() < 0.7 ? own : r.pick(receivers().filter((x) => x !== writer || name === 'write'));
      if (desc.value) call = () => desc.value.apply(self, args);
      else if (desc.set && r.next() < 0.5) call = () => desc.set.call(self, args[0]);
      else call = () => desc.get.call(self);
    }
    try {
      settle(call());
      count('returned');
    } catch (e) {
      assert.ok(e instanceof Error, `${what} threw a non-Error: ${String(e)}`);
      if (e.message !== TRAP) assert.ok(typeof e.code === 'string' || e instanceof TypeError, `${what}: ${e.stack}`);
      count(e.message === TRAP ? 'trap passed on' : `threw ${e.code ?? e.name}`);
    }
  }
  let timer;
  const limit = new Promise((resolve) => { timer = setTimeout(() => resolve('timeout'), 60000); });
  assert.notEqual(await Promise.race([Promise.all(pending), limit]), 'timeout', 'a promise or stream never settled');
  clearTimeout(timer);
  assert.ok(codes.get('returned') > 0 && codes.get('threw InvalidArg') > 0 && codes.get('resolved') > 0 &&
    codes.get('stream') > 0, JSON.stringify([...codes]));
});
