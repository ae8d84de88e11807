'use strict';
// The ReadableStream of a query's result. The native side hands over, per
// call of `take`, everything that waited between its worker and JavaScript:
// Buffers (Raw) or converted batches of rows. Each pull enqueues one chunk
// (a Buffer, a row, or the array of an item's rows), so a chunk that is
// ready costs no crossing into native code.
const { RowReader, rowsOf } = require('./row-factory.js');

// The stream's own end, for a signal: stream -> abort(reason).
const aborters = new WeakMap();

// take(): an array of items, null at the end, or a promise of either when
// nothing waits; it throws (or the promise rejects) once the result failed,
// after every item taken before. cancel(): releases the native side.
// shape: 'buffers', 'rows' or 'batches'.
function makeQueryStream(take, cancel, shape) {
  let items = [];
  let next = 0;
  let reader = null;
  let over = false;  // closed, errored, cancelled or aborted
  let controller = null;
  let onOver = null;

  const end = () => {
    over = true;
    items = [];
    reader = null;
    if (onOver !== null) onOver();
    onOver = null;
  };

  const fill = (c) => {
    for (;;) {
      if (reader !== null) {
        if (reader.remaining > 0) {
          c.enqueue(reader.next());
          return undefined;
        }
        reader = null;
      }
      if (next < items.length) {
        const item = items[next];
        items[next++] = undefined;
        if (shape === 'rows') {
          reader = new RowReader(item);
          continue;
        }
        c.enqueue(shape === 'batches' ? rowsOf(item) : item);
        return undefined;
      }
      const taken = take();
      if (taken === null) {
        end();
        c.close();
        return undefined;
      }
      if (!Array.isArray(taken)) return taken.then((later) => arrived(c, later)).catch(failed);
      items = taken;
      next = 0;
    }
  };

  const failed = (error) => {
    end();
    throw error;
  };

  const arrived = (c, taken) => {
    if (over) return undefined;
    if (taken === null) {
      end();
      c.close();
      return undefined;
    }
    items = taken;
    next = 0;
    return fill(c);
  };

  const pull = (c) => {
    try {
      return fill(c);
    } catch (error) {
      return failed(error);
    }
  };

  const stream = new ReadableStream({
    start(c) { controller = c; },
    pull,
    cancel() {
      end();
      cancel();
    },
  });
  aborters.set(stream, {
    abort(reason) {
      if (over) return;
      end();
      cancel();
      controller.error(reason);
    },
    get over() { return over; },
    set onOver(fn) { onOver = fn; },
  });
  return stream;
}

// From the signal's abort on, the stream's call is cancelled and its reads
// reject with signal.reason; a stream already over is left alone. The
// listener holds the stream weakly, so a dropped stream is still collected
// (and its call cancelled).
function abortOnSignal(stream, signal) {
  const aborter = aborters.get(stream);
  if (aborter.over) return;
  if (signal.aborted) {
    aborter.abort(signal.reason);
    return;
  }
  const held = new WeakRef(aborter);
  const onAbort = () => held.deref()?.abort(signal.reason);
  signal.addEventListener('abort', onAbort, { once: true });
  aborter.onOver = () => signal.removeEventListener('abort', onAbort);
}

module.exports = { makeQueryStream, abortOnSignal };
