'use strict';
// Loads the compiled module and hands it the JavaScript helpers it calls
// (once per environment: every worker thread loads its own copy). A
// sanitizer or debug build can be chosen with OMBRIX_NATIVE_PATH during
// development.
const path = require('node:path');
const file = process.env.OMBRIX_NATIVE_PATH ||
  path.join(__dirname, '..', 'build', 'Release', 'ombrix.node');
const native = require(file);

native.initialize({
  makeQueryStream: require('./query-stream.js').makeQueryStream,
});
delete native.initialize;

module.exports = native;
