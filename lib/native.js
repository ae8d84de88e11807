'use strict';
// Loads the native module (find-native.js says which file). The JavaScript
// helpers are handed to it once; the client is the class of lib/client.js
// over the native ClientHandle.
const { findNative } = require('./find-native.js');
const { shapeLikeClass } = require('./class-shape.js');
const { makeJoinLines } = require('./join-lines.js');
const { clientClass } = require('./client.js');

const native = require(findNative());
for (const name of ['Point', 'PointValues', 'Value']) native[name] = shapeLikeClass(native[name]);

const handed = native.initialize({
  joinLines: makeJoinLines(native.Point),
  makeQueryStream: require('./query-stream.js').makeQueryStream,
});
require('./row-factory.js').useColumnKinds(handed.columnKinds);
delete native.initialize;
native.OmbrixDbClient = clientClass(native);
delete native.ClientHandle;

module.exports = native;
