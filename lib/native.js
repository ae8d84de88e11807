'use strict';
// Loads the compiled module; a sanitizer or debug build can be chosen with
// OMBRIX_NATIVE_PATH during development.
const path = require('node:path');
const file = process.env.OMBRIX_NATIVE_PATH ||
  path.join(__dirname, '..', 'build', 'Release', 'ombrix.node');
module.exports = require(file);
