'use strict';
// A query while someone watches (a subscriber of the query tracing channel,
// NODE_DEBUG=ombrixdb): one trace from the call to the end of its stream,
// whose context says what was asked and, at the end, how many rows came
// (Raw: batches). `start` and `end` frame the call itself; `asyncStart` and
// `asyncEnd` the end of the result, after `error` when it failed. The token
// is never part of it.
const { queryChannel, debug } = require('./tracing.js');

function isWatched() {
  return queryChannel.hasSubscribers || debug.enabled;
}

class QueryTrace {
  #context;
  #over = false;

  constructor(payload, serializer) {
    const { database, query, type } = payload !== null && typeof payload === 'object' ? payload : {};
    this.#context = { database, query, queryType: type ?? 'sql', serializer };
    if (debug.enabled) debug('query to %s started (%s, %s)', database, this.#context.queryType, serializer);
    if (queryChannel.hasSubscribers) queryChannel.start.publish(this.#context);
  }

  // The call returned or threw; the result is still to come.
  called() {
    if (queryChannel.hasSubscribers) queryChannel.end.publish(this.#context);
  }

  // The call failed before a stream, or the stream failed, was cancelled or ended.
  over(rows, error, cancelled = false) {
    if (this.#over) return;
    this.#over = true;
    const context = this.#context;
    context.rows = rows;
    if (debug.enabled) {
      if (error !== undefined) debug('query to %s failed after %d rows: %s', context.database, rows, error?.message ?? error);
      else debug('query to %s %s: %d rows', context.database, cancelled ? 'cancelled' : 'ended', rows);
    }
    if (!queryChannel.hasSubscribers) return;
    if (error !== undefined) {
      context.error = error;
      queryChannel.error.publish(context);
    }
    queryChannel.asyncStart.publish(context);
    queryChannel.asyncEnd.publish(context);
  }

  // query() threw: `error`, then `end`, as for any call that throws.
  threw(error) {
    this.#over = true;
    this.#context.error = error;
    if (debug.enabled) debug('query to %s failed: %s', this.#context.database, error?.message ?? error);
    if (queryChannel.hasSubscribers) queryChannel.error.publish(this.#context);
  }

  // The stream as the caller reads it, counting what it delivers. It reads
  // the query's stream only as its reader asks.
  observe(stream) {
    const reader = stream.getReader();
    let rows = 0;
    return new ReadableStream({
      pull: async (controller) => {
        let read;
        try {
          read = await reader.read();
        } catch (e) {
          this.over(rows, e);
          throw e;
        }
        if (read.done) {
          this.over(rows);
          controller.close();
          return;
        }
        rows += Array.isArray(read.value) ? read.value.length : 1;
        controller.enqueue(read.value);
      },
      cancel: (reason) => {
        this.over(rows, undefined, true);
        return reader.cancel(reason);
      },
    }, { highWaterMark: 0 });
  }
}

module.exports = { isWatched, QueryTrace };
