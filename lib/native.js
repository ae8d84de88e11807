'use strict';
// Loads the native module (find-native.js says which file). The JavaScript
// helpers are handed to it once, and the client's JavaScript methods are
// attached here.
const { findNative } = require('./find-native.js');
const { shapeLikeClass } = require('./class-shape.js');
const { makeJoinLines } = require('./join-lines.js');
const write = require('./write.js');
const batchWriter = require('./batch-writer.js');

const native = require(findNative());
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
