#!/usr/bin/env node
// Builds the native module with cmake-js. Missing Debian build packages are
// installed when we run as root; otherwise the command to run is printed.
'use strict';
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
// A clone also wants what its tests need; an installed package only what it builds with.
const clone = fs.existsSync(path.join(root, 'test'));
const readList = (list) => fs.readFileSync(path.join(__dirname, list), 'utf8')
  .split('\n').map((s) => s.trim()).filter(Boolean);

function missing(packages) {
  return packages.filter((pkg) => {
    const r = spawnSync('dpkg-query', ['-W', '-f=${Status}', pkg], { encoding: 'utf8' });
    return r.status !== 0 || !r.stdout.includes('install ok installed');
  });
}

if (fs.existsSync('/usr/bin/dpkg-query')) {
  const build = missing(readList('debian-packages.txt'));
  const dev = clone ? missing(readList('debian-packages-dev.txt')) : [];
  if (build.length + dev.length > 0 && process.getuid && process.getuid() === 0) {
    execFileSync('bash', [path.join(__dirname, 'setup-debian.sh'), ...(clone ? [] : ['--build-only'])],
      { stdio: 'inherit' });
  } else if (build.length > 0) {
    console.error(`ombrixdb-client needs these Debian packages to build: ${build.join(' ')}\n` +
      `install them with: sudo apt-get install -y ${build.join(' ')}`);
    process.exit(1);
  } else if (dev.length > 0) {
    console.warn(`the tests also need: ${dev.join(' ')} (sudo apt-get install -y ${dev.join(' ')})`);
  }
}

const cmakeJs = require.resolve('cmake-js/bin/cmake-js');
const extra = process.argv.slice(2);
const r = spawnSync(process.execPath, [cmakeJs, 'compile', '--out', 'build', ...extra],
  { cwd: root, stdio: 'inherit' });
process.exit(r.status === null ? 1 : r.status);
