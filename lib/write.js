'use strict';
// write, close and the closed check of query for OmbrixDbClient. A plain write goes straight to the
// native method; one with `retry` or `signal` is prepared natively once (the
// body is built and kept) and its attempts are driven from here. close()
// waits for every write this client has in flight.
const { codedError } = require('./errors.js');
const { retryPolicy, retryDelay } = require('./retry.js');

const states = new WeakMap();  // client -> { closed, inFlight, drained, closing }

function stateOf(client) {
  let state = states.get(client);
  if (state === undefined) {
    state = { closed: false, inFlight: 0, drained: null, closing: null };
    states.set(client, state);
  }
  return state;
}

const closedError = () => codedError('GenericFailure', 'Client is closed');

function track(client, promise) {
  const state = stateOf(client);
  state.inFlight += 1;
  const done = () => {
    state.inFlight -= 1;
    if (state.inFlight === 0 && state.drained !== null) state.drained();
  };
  promise.then(done, done);
  return promise;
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

function install(proto) {
  const nativeWrite = proto.write;
  const nativeClose = proto.close;
  const prepareWrite = proto.prepareWrite;
  const sendPrepared = proto.sendPrepared;
  const cancelPrepared = proto.cancelPrepared;
  for (const name of ['prepareWrite', 'sendPrepared', 'cancelPrepared']) delete proto[name];

  async function attempts(client, prepared, policy, signal) {
    let attempt = 0;
    for (;;) {
      attempt += 1;
      const last = policy === null || attempt > policy.maxRetries;
      const outcome = await sendPrepared.call(client, prepared, last);
      if (outcome === undefined) return undefined;
      if (signal?.aborted) throw signal.reason;
      if (policy !== null) outcome.error.attempts = attempt;
      if (last || !outcome.retryable) throw outcome.error;
      await pause(retryDelay(policy, attempt, outcome.retryAfter), signal);
    }
  }

  function controlledWrite(client, lines, database, options, org) {
    const policy = options.retry === undefined ? null : retryPolicy(options.retry);
    const signal = readSignal(options);
    const prepared = prepareWrite.call(client, lines, database, options, org);
    if (signal?.aborted) return Promise.reject(signal.reason);
    const onAbort = () => cancelPrepared(prepared);
    signal?.addEventListener('abort', onAbort, { once: true });
    const written = attempts(client, prepared, policy, signal);
    const cleanup = () => signal?.removeEventListener('abort', onAbort);
    written.then(cleanup, cleanup);
    return written;
  }

  proto.write = function write(lines, database, writeOptions, org) {
    if (states.get(this)?.closed) return Promise.reject(closedError());
    const controlled = writeOptions != null && typeof writeOptions === 'object' &&
      (writeOptions.retry !== undefined || writeOptions.signal !== undefined);
    if (!controlled) return track(this, nativeWrite.call(this, lines, database, writeOptions, org));
    return track(this, controlledWrite(this, lines, database, writeOptions, org));
  };

  const nativeQuery = proto.query;
  proto.query = function query(payload) {
    if (states.get(this)?.closed) throw closedError();
    return nativeQuery.call(this, payload);
  };

  proto.close = function close() {
    if (this === null || (typeof this !== 'object' && typeof this !== 'function')) {
      try {
        nativeClose.call(this);
      } catch (e) {
        return Promise.reject(e);
      }
    }
    const state = stateOf(this);
    if (state.closing === null) {
      state.closed = true;
      const drained = state.inFlight === 0 ? Promise.resolve() : new Promise((resolve) => { state.drained = resolve; });
      state.closing = drained.then(() => { nativeClose.call(this); });
    }
    return state.closing;
  };
}

module.exports = { install, closedError, isClosed: (client) => states.get(client)?.closed === true };
