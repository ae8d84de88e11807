'use strict';
// Loads the native module: the one built from source when there is one (a
// clone, or an install where the prebuilt did not load), else the prebuilt
// one. A sanitizer or debug build can be chosen with OMBRIX_NATIVE_PATH.
// The JavaScript helpers are handed to it once, and the client's JavaScript
// methods are attached here.
const fs = require('node:fs');
const path = require('node:path');
const { shapeLikeClass } = require('./class-shape.js');
const { makeJoinLines } = require('./join-lines.js');
const write = require('./write.js');
const batchWriter = require('./batch-writer.js');

const root = path.join(__dirname, '..');
const built = path.join(root, 'build', 'Release', 'ombrix.node');
const prebuilt = path.join(root, 'prebuilds', `${process.platform}-${process.arch}`, 'ombrix.node');
const file = process.env.OMBRIX_NATIVE_PATH || (fs.existsSync(built) ? built : prebuilt);
if (!fs.existsSync(file)) {
  // Without this, require names only a missing file.
  const error = new Error(`ombrixdb-client: the native module is missing: no prebuilt module for ${process.platform}-` +
    `${process.arch} and no build at ${built}. Build it with \`npm rebuild ombrixdb-client\` (a source build needs ` +
    'CMake, a C++20 compiler and the Debian packages in scripts/setup/debian-packages.txt).');
  error.code = 'MODULE_NOT_FOUND';
  throw error;
}
const native = require(file);
for (const name of ['OmbrixDbClient', 'Point', 'PointValues', 'Value']) native[name] = shapeLikeClass(native[name]);

const handed = native.initialize({
  joinLines: makeJoinLines(native.Point),
  makeQueryStream: require('./query-stream.js').makeQueryStream,
});
require('./row-factory.js').useColumnKinds(handed.columnKinds);
delete native.initialize;
write.install(native.OmbrixDbClient.prototype);
batchWriter.install(native.OmbrixDbClient.prototype, native.Point);

module.exports = native;
