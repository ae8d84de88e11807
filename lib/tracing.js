'use strict';
// The diagnostics channels of writes and queries, and the debug switch
// (NODE_DEBUG=ombrixdb). One trace per write attempt and per query; with no
// subscriber and no debug output, callers take their plain path.
const diagnostics = require('node:diagnostics_channel');
const util = require('node:util');

const writeChannel = diagnostics.tracingChannel('ombrixdb-client:write');
const queryChannel = diagnostics.tracingChannel('ombrixdb-client:query');

const debug = util.debuglog('ombrixdb');

// A URL as it may be shown: without its password.
function shownUrl(text) {
  if (typeof text !== 'string') return String(text);
  try {
    const url = new URL(text);
    if (url.password === '') return text;
    url.password = '***';
    return url.href;
  } catch {
    return text.replace(/\/\/([^/:@]*):[^/@]*@/, '//$1:***@');
  }
}

module.exports = { writeChannel, queryChannel, debug, shownUrl };
