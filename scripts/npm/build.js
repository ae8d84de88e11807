#!/usr/bin/env node
// Builds the native module from source with CMake into build/Release.
// Usage: node scripts/npm/build.js [-p N] [--target T] [-DVAR=VALUE ...]
// Without -p, CMAKE_BUILD_PARALLEL_LEVEL or the build tool's default applies.
//
// Missing Debian packages: a clone installs them when run as root (its own
// npm install must work on a fresh machine); an installed package only when
// asked with OMBRIX_INSTALL_DEBIAN_PACKAGES=1, else it prints what to install.
'use strict';
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const buildDir = path.join(root, 'build');
// A clone also wants what its tests need.
const clone = fs.existsSync(path.join(root, 'test'));
const readList = (list) => fs.readFileSync(path.join(__dirname, '..', 'setup', list), 'utf8')
  .split('\n').map((s) => s.trim()).filter(Boolean);

function parseArgs(argv) {
  const args = { parallel: undefined, target: undefined, defines: [] };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '-p' || arg === '--parallel') args.parallel = Number(argv[++i]);
    else if (arg === '--target') args.target = argv[++i];
    else if (arg.startsWith('-D')) args.defines.push(arg);
    else throw new Error(`unknown argument ${arg}`);
  }
  if (args.parallel !== undefined && !(Number.isInteger(args.parallel) && args.parallel > 0)) {
    throw new Error('-p needs a positive number of jobs');
  }
  return args;
}

function missing(packages) {
  return packages.filter((pkg) => {
    const r = spawnSync('dpkg-query', ['-W', '-f=${Status}', pkg], { encoding: 'utf8' });
    return r.status !== 0 || !r.stdout.includes('install ok installed');
  });
}

function checkDebianPackages() {
  if (!fs.existsSync('/usr/bin/dpkg-query')) return;
  const build = missing(readList('debian-packages.txt'));
  const dev = clone ? missing(readList('debian-packages-dev.txt')) : [];
  if (build.length + dev.length === 0) return;
  const asked = process.env.OMBRIX_INSTALL_DEBIAN_PACKAGES === '1';
  const isRoot = process.getuid && process.getuid() === 0;
  if (asked || (clone && isRoot)) {
    execFileSync('bash', [path.join(__dirname, '..', 'setup', 'setup-debian.sh'), ...(clone ? [] : ['--build-only'])],
      { stdio: 'inherit' });
  } else if (build.length > 0) {
    console.error(`ombrixdb-client: building the native module from source needs these Debian packages:\n` +
      `  ${build.join(' ')}\n` + (clone
      ? 'install them, with what the tests need, by: sudo bash scripts/setup/setup-debian.sh'
      : `install them with:\n  sudo apt-get install -y --no-install-recommends ${build.join(' ')}\n` +
        'or let the install do it: OMBRIX_INSTALL_DEBIAN_PACKAGES=1 npm install ombrixdb-client'));
    process.exit(1);
  } else {
    console.warn(`the tests also need: ${dev.join(' ')} (sudo bash scripts/setup/setup-debian.sh)`);
  }
}

function run(cmd, args) {
  const r = spawnSync(cmd, args, { cwd: root, stdio: 'inherit' });
  if (r.error) throw r.error;
  if (r.status !== 0) process.exit(r.status === null ? 1 : r.status);
}

const args = parseArgs(process.argv.slice(2));
checkDebianPackages();
if (!fs.existsSync(path.join(buildDir, 'CMakeCache.txt')) || args.defines.length > 0) {
  const ninja = spawnSync('ninja', ['--version']).status === 0;
  run('cmake', ['-S', root, '-B', buildDir, ...(ninja ? ['-G', 'Ninja'] : []),
    '-DCMAKE_BUILD_TYPE=Release', ...args.defines]);
}
run('cmake', ['--build', buildDir, ...(args.parallel ? ['--parallel', String(args.parallel)] : []),
  ...(args.target ? ['--target', args.target] : [])]);
