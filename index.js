'use strict';
module.exports = require('./lib/native.js');
