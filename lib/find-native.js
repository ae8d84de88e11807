'use strict';
// Finds the native module's file. A module built from source comes first: an
// install builds one only when it was asked to (OMBRIX_BUILD_FROM_SOURCE=1)
// or when no platform package loads, and a clone always builds. Then the
// platform package that npm chose by os, cpu and libc
// (ombrixdb-client-linux-x64-gnu and the like). OMBRIX_NATIVE_PATH names a
// file outright (a sanitizer or debug build).
const fs = require('node:fs');
const path = require('node:path');

const built = path.join(__dirname, '..', 'build', 'Release', 'ombrix.node');
// Only glibc builds are published; on musl npm installs none of them.
const platformPackage = `ombrixdb-client-${process.platform}-${process.arch}-gnu`;

// The module file of the platform package, or null when it is not installed.
function platformModule() {
  try {
    return require.resolve(platformPackage);
  } catch (err) {
    if (err.code === 'MODULE_NOT_FOUND') return null;
    throw err;
  }
}

function findNative() {
  if (process.env.OMBRIX_NATIVE_PATH) return process.env.OMBRIX_NATIVE_PATH;
  if (fs.existsSync(built)) return built;
  const file = platformModule();
  if (file) return file;
  // Without this, require names only a missing file.
  const error = new Error(`ombrixdb-client: the native module is missing: no prebuilt module for ${process.platform}-` +
    `${process.arch} (the package ${platformPackage} is not installed) and no build at ${built}. Build it with ` +
    '`npm rebuild ombrixdb-client` (a source build needs CMake, a C++20 compiler and the Debian packages in ' +
    'scripts/setup/debian-packages.txt).');
  error.code = 'MODULE_NOT_FOUND';
  throw error;
}

module.exports = { findNative, platformModule, platformPackage };
