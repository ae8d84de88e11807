'use strict';
// Loads the compiled module; a sanitizer or debug build can be chosen with
// OMBRIX_NATIVE_PATH during development. The JavaScript helpers are handed
// to it once, and the client's JavaScript methods are attached here.
const path = require('node:path');
const { shapeLikeClass } = require('./class-shape.js');
const { makeJoinLines } = require('./join-lines.js');
const write = require('./write.js');
const batchWriter = require('./batch-writer.js');

const file = process.env.OMBRIX_NATIVE_PATH ||
  path.join(__dirname, '..', 'build', 'Release', 'ombrix.node');
const native = require(file);
for (const name of ['OmbrixDbClient', 'Point', 'PointValues', 'Value']) native[name] = shapeLikeClass(native[name]);

native.initialize({ joinLines: makeJoinLines(native.Point) });
delete native.initialize;
write.install(native.OmbrixDbClient.prototype);
batchWriter.install(native.OmbrixDbClient.prototype, native.Point);

module.exports = native;
