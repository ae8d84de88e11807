'use strict';
// The credentials of a request: one scheme word, one space and the token,
// nothing else; tokens are compared in constant time, and hashing first hides
// the length as well.

const crypto = require('node:crypto');

const AUTHORIZATION_RE = /^([^ ]+) ([^ ]+)$/;
// eslint-disable-next-line no-control-regex
const UNSENDABLE_RE = /[\s\x00-\x1f\x7f]/;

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

// Why no request could ever carry this token, or null when one can.
function unsendableToken(token) {
  if (UNSENDABLE_RE.test(token)) {
    return 'token must not contain blanks or control characters: requests carry it after the one blank of "Token <token>" or "Bearer <token>", so no request could match it';
  }
  return null;
}

module.exports = { authorizes, unsendableToken };
