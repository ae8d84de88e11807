'use strict';
// Loads the compiled module; a sanitizer or debug build can be chosen with
// OMBRIX_NATIVE_PATH during development.
const path = require('node:path');
const { shapeLikeClass } = require('./class-shape.js');

const file = process.env.OMBRIX_NATIVE_PATH ||
  path.join(__dirname, '..', 'build', 'Release', 'ombrix.node');
const native = require(file);
for (const name of ['OmbrixDbClient', 'Point', 'PointValues', 'Value']) native[name] = shapeLikeClass(native[name]);
module.exports = native;
