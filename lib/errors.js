'use strict';
// Errors raised in lib/ take the module's shape: `code` beside the message.
function codedError(code, message, extra) {
  const error = new Error(message);
  error.code = code;
  return extra ? Object.assign(error, extra) : error;
}

module.exports = { codedError };
