'use strict';
// The platforms with a prebuilt module: the package that carries it, the
// build directory, the cross toolchain, and how to run the platform's
// dynamic loader on this machine (qemu for another architecture).
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');

const TARGETS = [
  {
    platform: 'linux-x64-gnu',
    arch: 'x64',
    buildDir: path.join(root, 'build'),
    toolchain: null,
    loader: ['/lib64/ld-linux-x86-64.so.2'],
    nm: 'nm',
  },
  {
    platform: 'linux-arm64-gnu',
    arch: 'arm64',
    buildDir: path.join(root, 'build-arm64'),
    toolchain: path.join(root, 'cmake', 'toolchain', 'aarch64-linux-gnu.cmake'),
    loader: ['qemu-aarch64-static', '-L', '/', '/lib/ld-linux-aarch64.so.1'],
    nm: 'aarch64-linux-gnu-nm',
  },
];

const packageDir = (target) => path.join(root, 'packages', `ombrixdb-client-${target.platform}`);

module.exports = { TARGETS, packageDir, root };
