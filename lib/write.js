'use strict';
// Writes with `retry` or `signal`: prepared natively once (the body is built
// and kept), then sent attempt by attempt from here until one is written,
// the failure is final, the retries are used up or the signal aborts.
const { codedError } = require('./errors.js');
const { retryPolicy, retryable, retryDelay } = require('./retry.js');

function isControlled(options) {
  return options != null && typeof options === 'object' && (options.retry !== undefined || options.signal !== undefined);
}

function readSignal(options) {
  const signal = options.signal;
  if (signal === undefined) return undefined;
  if (!(signal instanceof AbortSignal)) throw codedError('InvalidArg', 'Expected an AbortSignal on WriteOptions.signal');
  return signal;
}

// Waits `ms`, or rejects with the signal's reason when it aborts first.
function pause(ms, signal) {
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      clearTimeout(timer);
      reject(signal.reason);
    };
    const timer = setTimeout(() => {
      signal?.removeEventListener('abort', onAbort);
      resolve();
    }, ms);
    signal?.addEventListener('abort', onAbort, { once: true });
  });
}

// Each attempt resolves undefined when written, else with its report: the
// error, the answer's status (0 without one), unsent and retryAfter.
async function attempts(handle, prepared, policy, signal) {
  let attempt = 0;
  for (;;) {
    attempt += 1;
    const last = policy === null || attempt > policy.maxRetries;
    const report = await handle.sendPrepared(prepared, last);
    if (report === undefined) return undefined;
    if (signal?.aborted) throw signal.reason;
    if (policy !== null) report.error.attempts = attempt;
    if (last || !retryable(report)) throw report.error;
    await pause(retryDelay(policy, attempt, report.retryAfter), signal);
  }
}

// Throws, sending nothing, when an argument or option does not convert.
function controlledWrite(handle, lines, database, options, org) {
  const policy = options.retry === undefined ? null : retryPolicy(options.retry);
  const signal = readSignal(options);
  const prepared = handle.prepareWrite(lines, database, options, org);
  if (signal?.aborted) return Promise.reject(signal.reason);
  const onAbort = () => handle.cancelPrepared(prepared);
  signal?.addEventListener('abort', onAbort, { once: true });
  const written = attempts(handle, prepared, policy, signal);
  const cleanup = () => signal?.removeEventListener('abort', onAbort);
  written.then(cleanup, cleanup);
  return written;
}

module.exports = { isControlled, controlledWrite };
