'use strict';
// An error made on the event loop, outside any call of the user's (a
// server's answer, a failed batch), has no frames: `stack` is just its
// first line. Rejecting through withCallerStack gives it the frames of the
// code awaiting the call, as V8's async stack traces do for an error made
// after an `await`. Errors that already have frames, and values that are
// not errors (an abort reason), pass unchanged.
function hasFrames(error) {
  return typeof error.stack === 'string' && error.stack.includes('\n    at ');
}

function withCallerStack(error) {
  if (error instanceof Error && !hasFrames(error)) {
    const here = {};
    Error.captureStackTrace(here, withCallerStack);
    const frames = here.stack.indexOf('\n');
    error.stack = `${error.name}: ${error.message}${frames < 0 ? '' : here.stack.slice(frames)}`;
  }
  throw error;
}

module.exports = { withCallerStack };
