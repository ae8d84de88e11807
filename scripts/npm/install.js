#!/usr/bin/env node
// npm install: an installed package uses its prebuilt module when that loads
// on this machine (linux-x64 with a recent enough glibc), and builds from
// source otherwise; a clone always builds. OMBRIX_BUILD_FROM_SOURCE=1 forces
// the source build.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const clone = fs.existsSync(path.join(root, 'test'));
const prebuilt = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`, 'ombrix.node');

function prebuiltLoads() {
  // LD_BIND_NOW: a missing symbol fails here rather than at its first call.
  const r = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(prebuilt)})`],
    { encoding: 'utf8', timeout: 60000, env: { ...process.env, LD_BIND_NOW: '1' } });
  if (r.status === 0) return true;
  const reason = (r.stderr || '').split('\n').find((line) => line.startsWith('Error')) ||
    (r.signal ? `ended by ${r.signal}` : `exit ${r.status}`);
  console.warn(`ombrixdb-client: the prebuilt module does not load here (${reason}); building from source`);
  return false;
}

if (!clone && process.env.OMBRIX_BUILD_FROM_SOURCE !== '1' && fs.existsSync(prebuilt) && prebuiltLoads()) {
  process.exit(0);
}
const r = spawnSync(process.execPath, [path.join(__dirname, 'build.js')], { stdio: 'inherit' });
process.exit(r.status === null ? 1 : r.status);
