'use strict';
// Compares tokens in constant time; hashing first hides the length as well.

const crypto = require('node:crypto');

function digest(text) {
  return crypto.createHash('sha256').update(text, 'utf8').digest();
}

function tokenMatches(given, expected) {
  return crypto.timingSafeEqual(digest(given), digest(expected));
}

module.exports = { tokenMatches };
