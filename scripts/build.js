#!/usr/bin/env node
// Builds the native module with cmake-js. Missing Debian build packages are
// installed when we run as root; otherwise the command to run is printed.
'use strict';
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const packages = fs.readFileSync(path.join(__dirname, 'debian-packages.txt'), 'utf8')
  .split('\n').map((s) => s.trim()).filter(Boolean);

function missingPackages() {
  return packages.filter((pkg) => {
    const r = spawnSync('dpkg-query', ['-W', '-f=${Status}', pkg], { encoding: 'utf8' });
    return r.status !== 0 || !r.stdout.includes('install ok installed');
  });
}

if (fs.existsSync('/usr/bin/dpkg-query')) {
  const missing = missingPackages();
  if (missing.length > 0) {
    if (process.getuid && process.getuid() === 0) {
      execFileSync('bash', [path.join(__dirname, 'setup-debian.sh'), '--build-only'], { stdio: 'inherit' });
    } else {
      console.error(`ombrixdb-client needs these Debian packages to build: ${missing.join(' ')}\n` +
        `install them with: sudo apt-get install -y ${missing.join(' ')}`);
      process.exit(1);
    }
  }
}

const cmakeJs = require.resolve('cmake-js/bin/cmake-js');
const extra = process.argv.slice(2);
const r = spawnSync(process.execPath, [cmakeJs, 'compile', '--out', 'build', ...extra],
  { cwd: root, stdio: 'inherit' });
process.exit(r.status === null ? 1 : r.status);
