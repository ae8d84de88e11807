'use strict';
// Loads the native module (find-native.js says which file). The JavaScript
// helpers are handed to it once, Point and PointValues are made over its
// point natives, and the client's JavaScript methods are attached here.
const { findNative } = require('./find-native.js');
const { shapeLikeClass } = require('./class-shape.js');
const { makeJoinLines } = require('./join-lines.js');
const { makePointClasses } = require('./point.js');
const write = require('./write.js');
const batchWriter = require('./batch-writer.js');

const native = require(findNative());
for (const name of ['OmbrixDbClient', 'Value']) native[name] = shapeLikeClass(native[name]);
const points = makePointClasses(native.points, native.PointFieldType);
native.Point = points.Point;
native.PointValues = points.PointValues;

native.initialize({
  joinLines: makeJoinLines(native.points, points),
  makeQueryStream: require('./query-stream.js').makeQueryStream,
});
delete native.initialize;
delete native.points;
write.install(native.OmbrixDbClient.prototype);
batchWriter.install(native.OmbrixDbClient.prototype, native.Point);

module.exports = native;
