'use strict';
// OmbrixDbClient: a JavaScript class over the native client handle, which
// holds the two transports and the open query streams. Whether the client
// is closed, and every check of it, is kept here; close() flushes the
// client's batch writers and waits for the writes in flight before the
// handle lets its transports go.
const { codedError } = require('./errors.js');
const { withCallerStack } = require('./caller-stack.js');
const { isControlled, isWatched, controlledWrite } = require('./write.js');
const { BatchWriter, flushForClose } = require('./batch-writer.js');
const { asNativeMembers } = require('./class-shape.js');
const { abortOnSignal } = require('./query-stream.js');
const { debug, shownUrl } = require('./tracing.js');
const { isWatched: isQueryWatched, QueryTrace } = require('./traced-query.js');

const CLIENT_CLOSED = 'Client is closed';
// What Node-API's unwrap reports for a `this` that is not a client.
const NOT_A_CLIENT = 'Failed to unwrap exclusive reference of `OmbrixDBClient` type from napi value';

const closedError = () => codedError('GenericFailure', CLIENT_CLOSED);
// For a call that close() ends: the frames come from the code awaiting it.
function closedWithoutFrames() {
  const error = closedError();
  error.stack = `Error: ${CLIENT_CLOSED}`;
  return error;
}

function debugConnecting(host, options) {
  const proxy = options?.proxy;
  const through = typeof proxy === 'string' ? ` through ${shownUrl(proxy)}` : proxy === false ? ', no proxy' : '';
  debug('connecting to %s%s', shownUrl(host), through);
}

// From here on the channel's states show reconnects.
function debugConnected(handle, host) {
  const shown = shownUrl(host);
  debug('connected to %s', shown);
  handle.watchChannel((state) => debug('channel to %s: %s', shown, state));
}

// What the batch writers of one client failed with at close().
function closeFailure(failures) {
  if (failures.length === 1) return failures[0];
  const error = new AggregateError(failures, `${failures.length} batch writers could not write everything`);
  error.code = 'GenericFailure';
  return error;
}

// The query's AbortSignal, if any; the other options are the native side's.
function signalOf(options) {
  const signal = options?.signal;
  if (signal === undefined || signal === null) return null;
  const signalLike = typeof signal === 'object' && typeof signal.aborted === 'boolean'
    && typeof signal.addEventListener === 'function' && typeof signal.removeEventListener === 'function';
  if (!signalLike) throw codedError('InvalidArg', 'Expected an AbortSignal on QueryOptions.signal');
  return signal;
}

// The stream, which an abort of the signal (if any) ends from now on.
function withSignal(stream, signal) {
  if (signal !== null) abortOnSignal(stream, signal);
  return stream;
}

// The class of one loaded module: `ombrix` holds its ClientHandle, Point and
// enums.
function clientClass(ombrix) {
  const { ClientHandle } = ombrix;
  let adopting = null;  // the handle connect() made, for the constructor to take
  let adoptingSerializer;

  let handleOf;  // the handle of a client, even a closed one; throws for anything else

  class OmbrixDbClient {
    #handle;          // null once close() released it
    #closing = null;  // close()'s promise: the client is closed from the call on
    #inFlight = 0;    // writes not settled yet
    #drained = null;  // resolves close()'s wait once #inFlight is 0
    #writers = new Set();  // batch writers that hold lines or a failure
    #writerOwner = null;
    #serializer;            // as given: checked by the handle
    #waiting = new Set();   // queryAsync calls waiting for their headers: { reject }
    #settled = () => {
      this.#inFlight -= 1;
      if (this.#inFlight === 0 && this.#drained !== null) this.#drained();
    };

    static {
      handleOf = (client) => {
        if (typeof client !== 'object' || client === null || !(#handle in client)) {
          throw codedError('InvalidArg', NOT_A_CLIENT);
        }
        return client.#handle;
      };
    }

    // Connects before it returns, holding the JavaScript thread; connect() does not.
    constructor(host, token, serializer, flightOptions) {
      if (adopting !== null) {
        this.#handle = adopting;
        this.#serializer = adoptingSerializer ?? 'unsafe';
        adopting = null;
      } else {
        this.#serializer = serializer ?? 'unsafe';
        if (debug.enabled) debugConnecting(host, flightOptions);
        this.#handle = new ClientHandle(host, token, serializer, flightOptions, process.env);
        if (debug.enabled) debugConnected(this.#handle, host);
      }
    }

    static connect(host, token, serializer, flightOptions) {
      if (debug.enabled) debugConnecting(host, flightOptions);
      return ClientHandle.connect(host, token, serializer, flightOptions, process.env).then((handle) => {
        if (debug.enabled) debugConnected(handle, host);
        adopting = handle;
        adoptingSerializer = serializer;
        try {
          return new OmbrixDbClient();
        } finally {
          adopting = null;
        }
      });
    }

    query(payload, options) {
      const handle = handleOf(this);
      if (this.#closing !== null) throw closedError();
      const signal = signalOf(options);
      if (signal?.aborted) throw signal.reason;
      if (!isQueryWatched()) return withSignal(handle.query(payload, options), signal);
      const trace = new QueryTrace(payload, this.#serializer);
      try {
        return trace.observe(withSignal(handle.query(payload, options), signal));
      } catch (e) {
        trace.threw(e);
        throw e;
      } finally {
        trace.called();
      }
    }

    // close() rejects a call still waiting for its headers at once, and
    // cancels it on the server.
    queryAsync(payload, options) {
      let handle, signal;
      try {
        handle = handleOf(this);
        if (this.#closing !== null) throw closedError();
        signal = signalOf(options);
      } catch (e) {
        return Promise.reject(e);
      }
      if (signal?.aborted) return Promise.reject(signal.reason);
      const trace = isQueryWatched() ? new QueryTrace(payload, this.#serializer) : null;
      const [started, cancel] = handle.queryAsync(payload, options);
      trace?.called();
      return new Promise((resolve, reject) => {
        const waiting = { reject };
        this.#waiting.add(waiting);
        // Aborted while the query waits for its headers: the start is given up.
        const onAbort = () => {
          this.#waiting.delete(waiting);
          cancel();
          trace?.over(0, signal.reason);
          reject(signal.reason);
        };
        signal?.addEventListener('abort', onAbort, { once: true });
        const settled = () => {
          this.#waiting.delete(waiting);
          signal?.removeEventListener('abort', onAbort);
        };
        started.then((stream) => {
          settled();
          if (this.#closing === null) {
            withSignal(stream, signal);
            return resolve(trace === null ? stream : trace.observe(stream));
          }
          // Closed while the headers came: the call is cancelled.
          trace?.over(0, closedError());
          return stream.cancel().then(() => reject(closedWithoutFrames()));
        }, (error) => {
          settled();
          const failure = this.#closing === null ? error : closedWithoutFrames();
          trace?.over(0, failure);
          reject(failure);
        });
      }).catch(withCallerStack);
    }

    write(lines, database, writeOptions, org) {
      const handle = handleOf(this);
      if (this.#closing !== null) return Promise.reject(closedError());
      return this.#write(handle, lines, database, writeOptions, org).catch(withCallerStack);
    }

    // Also the batch writers' way in, open until the handle is let go.
    #write(handle, lines, database, writeOptions, org) {
      const written = isControlled(writeOptions) || isWatched()
        ? controlledWrite(handle, lines, database, writeOptions, org)
        : handle.write(lines, database, writeOptions, org);
      this.#inFlight += 1;
      written.then(this.#settled, this.#settled);
      return written;
    }

    // Rejects with what the client's batch writers failed to write, once
    // the client is closed all the same.
    close() {
      let handle;
      try {
        handle = handleOf(this);
      } catch (e) {
        return Promise.reject(e);
      }
      if (this.#closing === null) {
        for (const waiting of this.#waiting) waiting.reject(closedWithoutFrames());
        this.#waiting.clear();
        handle.cancelStarts();
        const flushed = [...this.#writers].map((writer) => flushForClose(writer).then(() => null, (e) => e));
        this.#closing = Promise.all(flushed).then((failures) => this.#whenDrained().then(() => {
          this.#handle = null;
          handle.close(CLIENT_CLOSED);
          debug('closed the client');
          const failed = failures.filter((failure) => failure !== null);
          if (failed.length > 0) throw closeFailure(failed);
        }));
      }
      return this.#closing.catch(withCallerStack);
    }

    #whenDrained() {
      if (this.#inFlight === 0) return Promise.resolve();
      return new Promise((resolve) => { this.#drained = resolve; });
    }

    batchWriter(database, options) {
      handleOf(this);
      this.#writerOwner ??= {
        write: (lines, db, writeOptions, org) => {
          const handle = this.#handle;
          if (handle === null) return Promise.reject(closedError());
          return this.#write(handle, lines, db, writeOptions, org);
        },
        holding: (writer, busy) => {
          if (busy) this.#writers.add(writer);
          else this.#writers.delete(writer);
        },
      };
      return new BatchWriter(this.#writerOwner, ombrix, database, options);
    }
  }

  Object.defineProperty(OmbrixDbClient, 'connect', { writable: false, enumerable: false, configurable: false });
  asNativeMembers(OmbrixDbClient);
  return OmbrixDbClient;
}

module.exports = { clientClass };
