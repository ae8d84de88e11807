'use strict';
// Writes with `retry` or `signal`, and every write while someone watches
// (a subscriber of the write channel, NODE_DEBUG=ombrixdb): prepared
// natively once (the body is built and kept), then sent attempt by attempt
// from here until one is written, the failure is final, the retries are used
// up or the signal aborts. Each attempt is one trace on the write channel.
const { codedError } = require('./errors.js');
const { retryPolicy, retryable, retryDelay } = require('./retry.js');
const { writeChannel, debug, shownUrl } = require('./tracing.js');

function isControlled(options) {
  return options != null && typeof options === 'object' && (options.retry !== undefined || options.signal !== undefined);
}

function isWatched() {
  return writeChannel.hasSubscribers || debug.enabled;
}

function readSignal(options) {
  const signal = options?.signal;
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

// One attempt's report: the answer's status when written, else the error,
// the answer's status (0 without one), unsent and retryAfter. Traced, the
// attempt ends in `error` when it did not write.
function sendAttempt(handle, prepared, last, context, signal) {
  if (!writeChannel.hasSubscribers) return handle.sendPrepared(prepared, last);
  let report;
  const send = () => handle.sendPrepared(prepared, last).then((r) => {
    report = r;
    context.status = typeof r === 'number' ? r : r.status;
    if (typeof r !== 'number') throw signal?.aborted ? signal.reason : r.error;
  });
  return writeChannel.tracePromise(send, context).then(() => report, (e) => {
    if (report === undefined) throw e;
    return report;
  });
}

function outcomeText(report) {
  if (typeof report === 'number') return `status ${report}`;
  if (report.status !== 0) return `status ${report.status}`;
  return `no answer (${shownUrl(report.error.cause?.message ?? report.error.code)})`;
}

async function attempts(handle, prepared, policy, signal, about) {
  let attempt = 0;
  for (;;) {
    attempt += 1;
    const last = policy === null || attempt > policy.maxRetries;
    const report = await sendAttempt(handle, prepared, last, { ...about, attempt }, signal);
    if (typeof report === 'number') {
      if (debug.enabled) debug('write to %s: attempt %d, %s', about.database, attempt, outcomeText(report));
      return undefined;
    }
    if (signal?.aborted) {
      if (debug.enabled) debug('write to %s: attempt %d aborted', about.database, attempt);
      throw signal.reason;
    }
    if (policy !== null) report.error.attempts = attempt;
    if (last || !retryable(report)) {
      if (debug.enabled) debug('write to %s: attempt %d, %s, not retried', about.database, attempt, outcomeText(report));
      throw report.error;
    }
    const delay = retryDelay(policy, attempt, report.retryAfter);
    if (debug.enabled) debug('write to %s: attempt %d, %s, retry in %d ms', about.database, attempt, outcomeText(report), Math.round(delay));
    await pause(delay, signal);
  }
}

// Throws, sending nothing, when an argument or option does not convert.
function controlledWrite(handle, lines, database, options, org) {
  const policy = options?.retry === undefined ? null : retryPolicy(options.retry);
  const signal = readSignal(options);
  const prepared = handle.prepareWrite(lines, database, options, org);
  if (signal?.aborted) return Promise.reject(signal.reason);
  const about = { database, lineCount: lines.length, bytes: handle.preparedBytes(prepared) };
  const onAbort = () => handle.cancelPrepared(prepared);
  signal?.addEventListener('abort', onAbort, { once: true });
  const written = attempts(handle, prepared, policy, signal, about);
  const cleanup = () => signal?.removeEventListener('abort', onAbort);
  written.then(cleanup, cleanup);
  return written;
}

module.exports = { isControlled, isWatched, controlledWrite };
