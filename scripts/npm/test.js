#!/usr/bin/env node
// Runs every test: the native unit tests (ctest), then the JavaScript suite
// with node's test runner.
'use strict';
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const buildDir = process.env.OMBRIX_BUILD_DIR || path.join(root, 'build');
let failed = false;

// A clone always builds the native tests; their absence is a failure, not a skip.
if (!fs.existsSync(path.join(buildDir, 'native_tests'))) {
  console.error(`native tests missing: ${path.join(buildDir, 'native_tests')} was not built (run npm run build)`);
  failed = true;
} else {
  const r = spawnSync('ctest', ['--test-dir', buildDir, '--output-on-failure', '-j', '8'], { stdio: 'inherit' });
  failed = failed || r.status !== 0;
}

const testDir = path.join(root, 'test');
const files = fs.readdirSync(testDir).filter((f) => f.endsWith('.test.mjs')).sort()
  .map((f) => path.join(testDir, f));
const r = spawnSync(process.execPath, ['--test', '--test-timeout=120000', ...files],
  { stdio: 'inherit', cwd: root });
failed = failed || r.status !== 0;
process.exit(failed ? 1 : 0);
