'use strict';
// The ReadableStream of a query's result. The native side hands over, per
// call of `take`, everything that waited between its worker and JavaScript:
// Buffers (Raw) or converted batches of rows. Each pull enqueues one chunk,
// so a chunk that is ready costs no crossing into native code.
const { RowReader } = require('./row-factory.js');

// take(): an array of items, null at the end, or a promise of either when
// nothing waits; it throws (or the promise rejects) once the result failed,
// after every item taken before. cancel(): releases the native side.
function makeQueryStream(take, cancel, rows) {
  let items = [];
  let next = 0;
  let reader = null;
  let cancelled = false;

  const pull = (controller) => {
    for (;;) {
      if (reader !== null) {
        if (reader.remaining > 0) {
          controller.enqueue(reader.next());
          return undefined;
        }
        reader = null;
      }
      if (next < items.length) {
        const item = items[next];
        items[next++] = undefined;
        if (rows) {
          reader = new RowReader(item);
          continue;
        }
        controller.enqueue(item);
        return undefined;
      }
      const taken = take();
      if (taken === null) {
        controller.close();
        return undefined;
      }
      if (!Array.isArray(taken)) return taken.then((later) => arrived(controller, later));
      items = taken;
      next = 0;
    }
  };

  const arrived = (controller, taken) => {
    if (cancelled) return undefined;
    if (taken === null) {
      controller.close();
      return undefined;
    }
    items = taken;
    next = 0;
    return pull(controller);
  };

  return new ReadableStream({
    pull,
    cancel() {
      cancelled = true;
      items = [];
      reader = null;
      cancel();
    },
  });
}

module.exports = { makeQueryStream };
