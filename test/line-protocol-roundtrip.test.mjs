// Property test: random points written by Point.toLineProtocol parse back
// with the local server's parser to the same point. Names use every
// character that escaping cares about; fields cover every kind with their
// extremes. The generator is seeded, so a failure names a reproducible case.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { prng } from './support/prng.mjs';

const require = createRequire(import.meta.url);
const { Point } = require('../index.js');
const { parseLineProtocol } = require('../packages/ombrixdb-local/lib/line-protocol.js');

const POINTS = 20000;

// Escaped characters, line breaks, blanks that end parts, a comment sign,
// quotes, NUL, letters that follow a backslash in escapes, multi-byte text.
const ALPHABET = ['a', 'Z', '0', ',', '=', ' ', '\\', '"', "'", '\n', '\r', '\t', '#', 'n', 'r', '\0', 'é', '😀', '\u2028'];
const FLOATS = [0, -0, 5e-324, -5e-324, 2.2250738585072014e-308, 1.5e-7, 0.1, 5, 1e21, 1e22, 2 ** 53 + 2,
  1.7976931348623157e308, -1.7976931348623157e308, NaN, Infinity, -Infinity, Math.PI];
const INT_NUMBERS = [0, -1, 1, 2 ** 53 - 1, -(2 ** 53 - 1), 2 ** 63, -(2 ** 63), 1e300, -1e300, 12.9, -12.9];
const U64_MAX = 2n ** 64n - 1n;

function text(r, min, max) {
  let s = '';
  for (let n = min + r.int(max - min + 1); n > 0; n--) s += r.pick(ALPHABET);
  return s;
}

// A number stored as an integer field truncates and saturates; non-finite gives 0.
function int64Of(v) {
  if (!Number.isFinite(v)) return 0n;
  const t = Math.trunc(v);
  if (t >= 2 ** 63) return 2n ** 63n - 1n;
  if (t <= -(2 ** 63)) return -(2n ** 63n);
  return BigInt(t);
}

function randomField(r) {
  switch (r.int(5)) {
    case 0: {
      const v = r.next() < 0.5 ? r.pick(FLOATS) : new Float64Array(new BigUint64Array([r.bits64()]).buffer)[0];
      return { kind: 'float', input: v, expected: v };
    }
    case 1: {
      const v = r.next() < 0.5 ? r.pick(INT_NUMBERS) : Math.round((r.next() - 0.5) * 2 ** (1 + r.int(63)));
      return { kind: 'integer', input: v, expected: int64Of(v) };
    }
    case 2: {
      const choice = r.int(3);
      const v = choice === 0 ? U64_MAX : choice === 1 ? r.bits64() >> BigInt(r.int(64)) : r.int(2 ** 32);
      return { kind: 'uinteger', input: v, expected: BigInt(v) };
    }
    case 3: {
      const v = text(r, 0, 10);
      return { kind: 'string', input: v, expected: v };
    }
    default: {
      const v = r.next() < 0.5;
      return { kind: 'boolean', input: v, expected: v };
    }
  }
}

const SETTERS = { float: 'setFloatField', integer: 'setIntField', uinteger: 'setUintegerField',
  string: 'setStringField', boolean: 'setBooleanField' };

// One random point and what it must parse back to.
function randomCase(r) {
  // A line whose first character after blanks is "#" reads as a comment and
  // no escape is defined for it: a measurement that starts with "#" or holds
  // only tabs (the field key then follows a blank) cannot be written.
  let measurement = text(r, 1, 6);
  if (/^\t*(#|$)/.test(measurement)) measurement = `a${measurement}`;
  const tags = new Map();
  for (let n = r.int(4); n > 0; n--) tags.set(text(r, 1, 5), text(r, 1, 5));
  const fields = new Map();
  for (let n = 1 + r.int(4); n > 0; n--) {
    const key = text(r, 1, 5);
    if (!tags.has(key)) fields.set(key, randomField(r));
  }
  if (fields.size === 0) fields.set('\u0001only', { kind: 'boolean', input: true, expected: true });
  let defaults = null;
  if (r.next() < 0.25) {
    defaults = {};
    for (let n = 1 + r.int(3); n > 0; n--) {
      const key = r.next() < 0.2 && tags.size ? r.pick([...tags.keys()]) : r.next() < 0.1 ? '' : text(r, 1, 4);
      if (!fields.has(key)) defaults[key] = text(r, 1, 4);
    }
  }
  const precision = r.pick([undefined, 's', 'ms', 'us', 'ns']);
  const roll = r.int(4);
  const timestamp = roll === 0 ? undefined : roll === 1 ? r.int(2 ** 53) - 2 ** 52 : BigInt.asIntN(64, r.bits64());
  return { measurement, tags, fields, defaults, precision, timestamp };
}

function build(c) {
  const p = new Point(c.measurement);
  for (const [k, v] of c.tags) p.setTag(k, v);
  for (const [k, f] of c.fields) p[SETTERS[f.kind]](k, f.input);
  if (c.timestamp !== undefined) p.timestamp = c.timestamp;
  return p;
}

const show = (v) => (typeof v === 'number' && Object.is(v, -0) ? '-0' : typeof v === 'bigint' ? `${v}n` : String(v));
const sortedEntries = (map) => [...map].sort(([a], [b]) => (Buffer.compare(Buffer.from(a), Buffer.from(b))));

function expectedOf(c) {
  const tags = new Map(c.tags);
  for (const [k, v] of Object.entries(c.defaults ?? {})) if (k !== '' && !c.tags.has(k)) tags.set(k, v);
  return {
    measurement: c.measurement,
    tags: sortedEntries(tags),
    fields: sortedEntries(c.fields).map(([k, f]) => [k, f.kind, show(f.expected)]),
  };
}

function parsedOf(point) {
  return {
    measurement: point.measurement,
    tags: sortedEntries(point.tags),
    fields: sortedEntries(point.fields).map(([k, f]) => [k, f.type, show(f.value)]),
  };
}

const UNIT_NANOS = { s: 1000000000n, ms: 1000000n, us: 1000n, ns: 1n };

test(`${POINTS} random points written by toLineProtocol parse back to the same points`, () => {
  const r = prng(0x0b1e57);
  const lines = [];
  for (let i = 0; i < POINTS; i++) {
    const c = randomCase(r);
    const before = BigInt(Date.now()) * 1000000n;
    const line = build(c).toLineProtocol(c.precision ?? null, c.defaults);
    const after = BigInt(Date.now() + 1) * 1000000n;
    const where = `point ${i}: ${JSON.stringify(line)}`;
    let parsed;
    try {
      parsed = parseLineProtocol(line, { precision: c.timestamp === undefined ? (c.precision ?? 'ns') : 'ns' });
    } catch (e) {
      assert.fail(`${where} does not parse: ${e.message}`);
    }
    assert.equal(parsed.length, 1, `${where} parses to ${parsed.length} points`);
    assert.deepEqual(parsedOf(parsed[0]), expectedOf(c), where);
    const ts = parsed[0].timestamp;
    if (c.timestamp === undefined) {
      const unit = UNIT_NANOS[c.precision ?? 'ns'];
      assert.ok(ts >= (before / unit) * unit && ts <= after, `${where}: clock time ${ts} outside ${before}..${after}`);
    } else {
      assert.equal(ts, BigInt(c.timestamp), where);
    }
    lines.push(line);
  }
  // Joined into one body, no point can start another line.
  assert.equal(parseLineProtocol(lines.join('\n')).length, POINTS);
});
