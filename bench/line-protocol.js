#!/usr/bin/env node
// Builds points with Point's setters and turns them into line protocol, beside
// a plain JavaScript point and formatter doing the same in the same run.
// Usage: node bench/line-protocol.js [points]
'use strict';
const { Point } = require('..');

const COUNT = Number(process.argv[2] || 1_000_000);
const ROUNDS = 3;

const hosts = Array.from({ length: 64 }, (_, i) => `server-${i}.example`);
const regions = ['eu west', 'us,east', 'ap-south'];
const messages = Array.from({ length: 16 }, (_, i) => `status "ok" ${i}`);
const BASE_TIME = 1700000000000;

// ---- the peer: a plain JavaScript point with correct escaping ----

// Each rule tests first (a replace with a callback is slow even when
// nothing matches), then replaces every match.
const escaper = (any, all, replacement) => (s) => (any.test(s) ? s.replace(all, replacement) : s);
const escapeChar = (c) => (c === '\n' ? '\\n' : c === '\r' ? '\\r' : `\\${c}`);
const escapeMeasurement = escaper(/[, \\\n\r]/, /[, \\\n\r]/g, escapeChar);
const escapeKey = escaper(/[,= \\\n\r]/, /[,= \\\n\r]/g, escapeChar);
const escapeString = escaper(/["\\]/, /["\\]/g, '\\$&');

// Shortest round-trip digits without exponent, like the native formatter.
function formatFloat(v) {
  if (Number.isNaN(v)) return 'NaN';
  if (!Number.isFinite(v)) return v < 0 ? '-inf' : 'inf';
  if (Object.is(v, -0)) return '-0';
  const text = String(v);
  const e = text.indexOf('e');
  if (e < 0) return text;
  const sign = v < 0 ? '-' : '';
  const mantissa = text.slice(sign.length, e).replace('.', '');
  const point = Number(text.slice(e + 1)) + 1;
  if (point <= 0) return `${sign}0.${'0'.repeat(-point)}${mantissa}`;
  if (point >= mantissa.length) return sign + mantissa + '0'.repeat(point - mantissa.length);
  return `${sign}${mantissa.slice(0, point)}.${mantissa.slice(point)}`;
}

const byKey = (a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0);

class JsPoint {
  constructor(measurement) {
    this.measurement = measurement;
    this.timestamp = null;
    this.tags = new Map();
    this.fields = new Map();
  }
  setTag(k, v) { this.tags.set(String(k), String(v)); }
  setFloatField(k, v) { this.fields.set(k, formatFloat(+v)); }
  setIntField(k, v) { this.fields.set(k, `${Math.trunc(v)}i`); }
  setStringField(k, v) { this.fields.set(k, `"${escapeString(v)}"`); }
  setBooleanField(k, v) { this.fields.set(k, v ? 'true' : 'false'); }
  toLineProtocol() {
    if (this.fields.size === 0) return null;
    // UTF-16 order equals byte order for the ASCII keys used here.
    let line = escapeMeasurement(this.measurement);
    for (const [k, v] of [...this.tags].sort(byKey)) line += `,${escapeKey(k)}=${escapeKey(v)}`;
    let sep = ' ';
    for (const [k, v] of [...this.fields].sort(byKey)) {
      line += `${sep}${escapeKey(k)}=${v}`;
      sep = ',';
    }
    const ts = this.timestamp ?? BigInt(Date.now()) * 1000000n;
    return `${line} ${ts}`;
  }
}

// ---- the workload, the same for both ----

function build(Cls, i) {
  const p = new Cls('cpu load');
  p.setTag('host', hosts[i & 63]);
  p.setTag('region', regions[i % 3]);
  p.setFloatField('usage', i * 0.25);
  p.setIntField('count', i);
  p.setStringField('msg', messages[i & 15]);
  p.setBooleanField('ok', (i & 1) === 0);
  p.timestamp = BASE_TIME + i;
  return p.toLineProtocol();
}

// Both sides yield every BATCH points, as a program does between writes.
const BATCH = 4096;
const turn = () => new Promise(setImmediate);

async function run(Cls) {
  let bytes = 0;
  const start = process.hrtime.bigint();
  for (let i = 0; i < COUNT; i++) {
    bytes += build(Cls, i).length;
    if (i % BATCH === BATCH - 1) await turn();
  }
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  return { rate: COUNT / seconds, bytes };
}

// Nanoseconds per call of one operation, to show where the time goes.
async function perCall(label, setup, op) {
  const n = Math.min(COUNT, 500_000);
  const target = setup();
  for (let i = 0; i < 10_000; i++) op(target, i);
  await turn();
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; i++) {
    op(target, i);
    if (i % BATCH === BATCH - 1) await turn();
  }
  const ns = Number(process.hrtime.bigint() - start) / n;
  console.log(`  ${label.padEnd(34)} ${ns.toFixed(0).padStart(5)} ns`);
}

for (let i = 0; i < 1000; i++) {
  if (build(Point, i) !== build(JsPoint, i)) {
    throw new Error(`outputs differ at ${i}:\n${build(Point, i)}\n${build(JsPoint, i)}`);
  }
}

async function main() {
  const best = { native: { rate: 0 }, js: { rate: 0 } };
  for (let round = 0; round < ROUNDS; round++) {
    for (const [name, Cls] of [['native', Point], ['js', JsPoint]]) {
      const r = await run(Cls);
      if (r.rate > best[name].rate) best[name] = r;
    }
  }
  if (best.native.bytes !== best.js.bytes) throw new Error('the two formatters wrote different amounts of text');

  console.log(`line protocol, ${COUNT} points (measurement, 2 tags, 4 fields, timestamp), best of ${ROUNDS}`);
  console.log(`  Point + toLineProtocol:        ${Math.round(best.native.rate).toLocaleString('en')} points/s`);
  console.log(`  plain JavaScript formatter:    ${Math.round(best.js.rate).toLocaleString('en')} points/s`);
  console.log(`  ratio native / JavaScript:     ${(best.native.rate / best.js.rate).toFixed(2)}`);
  console.log(`  peak RSS: ${Math.round(process.resourceUsage().maxRSS / 1024)} MB`);
  await perCallFigures();
}

async function perCallFigures() {
  console.log('per call:');
  const filled = () => {
    const p = new Point('cpu load');
    p.setTag('host', hosts[0]);
    p.setTag('region', regions[0]);
    p.setFloatField('usage', 1.25);
    p.setIntField('count', 7);
    p.setStringField('msg', messages[0]);
    p.setBooleanField('ok', true);
    p.timestamp = BASE_TIME;
    return p;
  };
  await perCall('hasFields() (call overhead)', filled, (p) => p.hasFields());
  await perCall('new Point(measurement)', () => null, () => new Point('cpu load'));
  await perCall('setTag(name, value)', filled, (p, i) => p.setTag('host', hosts[i & 63]));
  await perCall('setFloatField(name, value)', filled, (p, i) => p.setFloatField('usage', i * 0.25));
  await perCall('setIntField(name, value)', filled, (p, i) => p.setIntField('count', i));
  await perCall('setStringField(name, value)', filled, (p, i) => p.setStringField('msg', messages[i & 15]));
  await perCall('setBooleanField(name, value)', filled, (p, i) => p.setBooleanField('ok', (i & 1) === 0));
  await perCall('timestamp = number', filled, (p, i) => { p.timestamp = BASE_TIME + i; });
  await perCall('toLineProtocol()', filled, (p) => p.toLineProtocol());
}

main();
