'use strict';
// Loads the native module (find-native.js says which file). The JavaScript
// helpers are handed to it once; Point and PointValues are made over its
// point natives, and the client is the class of lib/client.js over the native
// ClientHandle.
const { findNative } = require('./find-native.js');
const { shapeLikeClass } = require('./class-shape.js');
const { makeJoinLines } = require('./join-lines.js');
const { makePointClasses } = require('./point.js');
const { clientClass } = require('./client.js');

const native = require(findNative());
native.Value = shapeLikeClass(native.Value);
const points = makePointClasses(native.points, native.PointFieldType);
native.Point = points.Point;
native.PointValues = points.PointValues;

const handed = native.initialize({
  joinLines: makeJoinLines(native.points, points),
  makeQueryStream: require('./query-stream.js').makeQueryStream,
});
require('./row-factory.js').useColumnKinds(handed.columnKinds);
delete native.initialize;
delete native.points;
native.OmbrixDbClient = clientClass(native);
delete native.ClientHandle;

module.exports = native;
