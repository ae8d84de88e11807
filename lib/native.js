'use strict';
// Loads the native module: the one built from source when there is one (a
// clone, or an install where the prebuilt did not load), else the prebuilt
// one. A sanitizer or debug build can be chosen with OMBRIX_NATIVE_PATH.
const fs = require('node:fs');
const path = require('node:path');
const root = path.join(__dirname, '..');
const built = path.join(root, 'build', 'Release', 'ombrix.node');
const file = process.env.OMBRIX_NATIVE_PATH ||
  (fs.existsSync(built) ? built : path.join(root, 'prebuilds', `${process.platform}-${process.arch}`, 'ombrix.node'));
module.exports = require(file);
