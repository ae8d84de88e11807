'use strict';
// The credentials of a request: one scheme word, one space and the token,
// nothing else; tokens are compared in constant time, and hashing first hides
// the length as well.

const crypto = require('node:crypto');

const AUTHORIZATION_RE = /^([^ ]+) ([^ ]+)$/;

function digest(text) {
  return crypto.createHash('sha256').update(text, 'utf8').digest();
}

function tokenMatches(given, expected) {
  return crypto.timingSafeEqual(digest(given), digest(expected));
}

// True when the header is one of `schemes`, a space and exactly the token.
function authorizes(header, schemes, expected) {
  const match = typeof header === 'string' ? AUTHORIZATION_RE.exec(header) : null;
  return match !== null && schemes.includes(match[1]) && tokenMatches(match[2], expected);
}

module.exports = { authorizes };
