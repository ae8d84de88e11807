'use strict';
// OmbrixDbClient: a JavaScript class over the native client handle, which
// holds the two transports and the open query streams. Whether the client
// is closed, and every check of it, is kept here; close() waits for the
// writes in flight before the handle lets its transports go.
const { codedError } = require('./errors.js');
const { isControlled, controlledWrite } = require('./write.js');
const { BatchWriter } = require('./batch-writer.js');
const { asNativeMembers } = require('./class-shape.js');
const { abortOnSignal } = require('./query-stream.js');

const CLIENT_CLOSED = 'Client is closed';
// What Node-API's unwrap reports for a `this` that is not a client.
const NOT_A_CLIENT = 'Failed to unwrap exclusive reference of `OmbrixDBClient` type from napi value';

const closedError = () => codedError('GenericFailure', CLIENT_CLOSED);

// The query's AbortSignal, if any; the other options are the native side's.
function signalOf(options) {
  const signal = options?.signal;
  if (signal === undefined || signal === null) return null;
  const signalLike = typeof signal === 'object' && typeof signal.aborted === 'boolean'
    && typeof signal.addEventListener === 'function' && typeof signal.removeEventListener === 'function';
  if (!signalLike) throw codedError('InvalidArg', 'Expected an AbortSignal on QueryOptions.signal');
  return signal;
}

// Settles as `started` does, or rejects with the signal's reason once it is
// aborted, giving up the start (`cancel`).
function abortable(started, cancel, signal) {
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      cancel();
      reject(signal.reason);
    };
    signal.addEventListener('abort', onAbort, { once: true });
    started.then((stream) => {
      signal.removeEventListener('abort', onAbort);
      resolve(stream);
    }, (error) => {
      signal.removeEventListener('abort', onAbort);
      reject(error);
    });
  });
}

// The class of one loaded module: `ombrix` holds its ClientHandle, Point and
// enums.
function clientClass(ombrix) {
  const { ClientHandle } = ombrix;
  let adopting = null;  // the handle connect() made, for the constructor to take

  let handleOf;  // the handle of a client, even a closed one; throws for anything else

  class OmbrixDbClient {
    #handle;          // null once close() released it
    #closing = null;  // close()'s promise: the client is closed from the call on
    #inFlight = 0;    // writes not settled yet
    #drained = null;  // resolves close()'s wait once #inFlight is 0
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
        adopting = null;
      } else {
        this.#handle = new ClientHandle(host, token, serializer, flightOptions);
      }
    }

    static connect(host, token, serializer, flightOptions) {
      return ClientHandle.connect(host, token, serializer, flightOptions).then((handle) => {
        adopting = handle;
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
      const stream = handle.query(payload, options);
      if (signal !== null) abortOnSignal(stream, signal);
      return stream;
    }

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
      const [started, cancel] = handle.queryAsync(payload, options);
      const opened = started.then((stream) => {
        // Closed or aborted while the query waited for its headers: the call is cancelled.
        if (this.#closing !== null) return stream.cancel().then(() => { throw closedError(); });
        if (signal !== null) abortOnSignal(stream, signal);
        return stream;
      });
      return signal === null ? opened : abortable(opened, cancel, signal);
    }

    write(lines, database, writeOptions, org) {
      const handle = handleOf(this);
      if (this.#closing !== null) return Promise.reject(closedError());
      const written = isControlled(writeOptions)
        ? controlledWrite(handle, lines, database, writeOptions, org)
        : handle.write(lines, database, writeOptions, org);
      this.#inFlight += 1;
      written.then(this.#settled, this.#settled);
      return written;
    }

    close() {
      let handle;
      try {
        handle = handleOf(this);
      } catch (e) {
        return Promise.reject(e);
      }
      if (this.#closing === null) {
        const drained = this.#inFlight === 0 ? Promise.resolve() : new Promise((resolve) => { this.#drained = resolve; });
        this.#closing = drained.then(() => {
          this.#handle = null;
          handle.close(CLIENT_CLOSED);
        });
      }
      return this.#closing;
    }

    batchWriter(database, options) {
      handleOf(this);
      return new BatchWriter(this, ombrix, database, options);
    }
  }

  Object.defineProperty(OmbrixDbClient, 'connect', { writable: false, enumerable: false, configurable: false });
  asNativeMembers(OmbrixDbClient);
  return OmbrixDbClient;
}

module.exports = { clientClass };
