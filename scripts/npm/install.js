#!/usr/bin/env node
// npm install: an installed package uses the prebuilt module of its platform
// package (an optional dependency that npm picks by os, cpu and libc) when it
// loads on this machine, and builds from source otherwise; a clone always
// builds. OMBRIX_BUILD_FROM_SOURCE=1 forces the source build.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { platformModule, platformPackage } = require('../../lib/find-native.js');

const root = path.resolve(__dirname, '..', '..');
const clone = fs.existsSync(path.join(root, 'test'));

function prebuiltLoads(file) {
  // LD_BIND_NOW: a missing symbol fails here rather than at its first call.
  const r = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(file)})`],
    { encoding: 'utf8', timeout: 60000, env: { ...process.env, LD_BIND_NOW: '1' } });
  if (r.status === 0) return true;
  const reason = (r.stderr || '').split('\n').find((line) => line.startsWith('Error')) ||
    (r.signal ? `ended by ${r.signal}` : `exit ${r.status}`);
  console.warn(`ombrixdb-client: the prebuilt module of ${platformPackage} does not load here (${reason}); ` +
    'building from source');
  return false;
}

function usePrebuilt() {
  if (clone || process.env.OMBRIX_BUILD_FROM_SOURCE === '1') return false;
  const file = platformModule();
  if (!file) {
    console.warn(`ombrixdb-client: no prebuilt module for ${process.platform}-${process.arch} ` +
      `(${platformPackage} is not installed); building from source`);
    return false;
  }
  return prebuiltLoads(file);
}

if (usePrebuilt()) process.exit(0);
const r = spawnSync(process.execPath, [path.join(__dirname, 'build.js')], { stdio: 'inherit' });
process.exit(r.status === null ? 1 : r.status);
