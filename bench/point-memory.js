#!/usr/bin/env node
// Memory that retained points hold: N Points built with the setters beside N
// plain objects of the same point ({ measurement, tags: [[k, v], ...],
// fields: [[k, kind, v], ...], timestamp }), each kept in an array, each side
// in a fresh process. Prints the growth per point of the V8 heap, of external
// memory and of the RSS, after a full collection, and the ratio Point / plain.
// Usage: node bench/point-memory.js [points]
'use strict';
const { execFileSync } = require('node:child_process');

const COUNT = Number(process.argv[2] || 1_000_000);
const HOSTS = Array.from({ length: 100 }, (_, i) => (i % 10 === 0 ? `server ${i}` : `server-${i}`));
const REGIONS = ['us-east', 'us-west', 'eu,central', 'ap-south'];
const MSGS = ['ok', 'disk "sda" slow', 'path C:\\tmp full', 'all good here, nothing to see'];

const makers = {
  plain: () => (i) => ({
    measurement: 'cpu',
    tags: [['host', HOSTS[i % 100]], ['region', REGIONS[i & 3]]],
    fields: [['count', 'integer', i], ['msg', 'string', MSGS[(i >> 2) & 3]], ['ok', 'boolean', (i & 1) === 0],
      ['usage', 'float', i / 7]],
    timestamp: 1700000000 + i,
  }),
  Point: () => {
    const { Point } = require('..');
    return (i) => {
      const p = new Point('cpu');
      p.setTag('host', HOSTS[i % 100]);
      p.setTag('region', REGIONS[i & 3]);
      p.setIntField('count', i);
      p.setStringField('msg', MSGS[(i >> 2) & 3]);
      p.setBooleanField('ok', (i & 1) === 0);
      p.setFloatField('usage', i / 7);
      p.timestamp = 1700000000 + i;
      return p;
    };
  },
};

function measure(kind, count) {
  const make = makers[kind]();
  make(0);  // loads what the maker needs before the first reading
  const usage = () => {
    global.gc();
    const { heapUsed, external, rss } = process.memoryUsage();
    return { heapUsed, external, rss };
  };
  const before = usage();
  const kept = new Array(count);
  for (let i = 0; i < count; i++) kept[i] = make(i);
  const after = usage();
  const per = (key) => (after[key] - before[key]) / count;
  console.log(JSON.stringify({ kind, heap: per('heapUsed'), external: per('external'), rss: per('rss'), kept: kept.length }));
}

if (process.argv[2] === '--child') {
  measure(process.argv[3], Number(process.argv[4]));
} else {
  const run = (kind) => JSON.parse(execFileSync(process.execPath,
    ['--expose-gc', __filename, '--child', kind, String(COUNT)], { encoding: 'utf8' }));
  const point = run('Point');
  const plain = run('plain');
  const bytes = (n) => n.toFixed(0).padStart(6);
  console.log(`${COUNT.toLocaleString('en')} retained points, bytes per point (growth after a full collection):`);
  console.log('  side     heap  external     RSS');
  for (const r of [point, plain]) console.log(`  ${r.kind.padEnd(6)} ${bytes(r.heap)} ${bytes(r.external)}  ${bytes(r.rss)}`);
  console.log(`  ratio Point / plain: heap ${(point.heap / plain.heap).toFixed(2)}, ` +
    `heap + external ${((point.heap + point.external) / (plain.heap + plain.external)).toFixed(2)}, ` +
    `RSS ${(point.rss / plain.rss).toFixed(2)}`);
}
