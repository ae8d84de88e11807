'use strict';
// A limit on the queries that run at once: beyond it a query waits its turn,
// in the order of arrival, and beyond the waiting room it is refused.

class QueryBusy extends Error {}
class QueryAborted extends Error {}

class QuerySlots {
  constructor({ running, waiting }) {
    this.free = running;
    this.maxRunning = running;
    this.maxWaiting = waiting;
    this.waiters = []; // resolve functions, oldest first
  }

  // Resolves to a release function once the query may run; rejects with
  // QueryAborted when `signal` aborts first.
  acquire(signal) {
    if (signal.aborted) return Promise.reject(new QueryAborted());
    if (this.free > 0) {
      this.free--;
      return Promise.resolve(this.releaser());
    }
    if (this.waiters.length >= this.maxWaiting) {
      return Promise.reject(new QueryBusy(`the server is busy: ${this.maxRunning} queries running and ${this.maxWaiting} waiting`));
    }
    return new Promise((resolve, reject) => {
      const waiter = () => {
        signal.removeEventListener('abort', abort);
        resolve(this.releaser());
      };
      const abort = () => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new QueryAborted());
      };
      signal.addEventListener('abort', abort, { once: true });
      this.waiters.push(waiter);
    });
  }

  releaser() {
    let released = false;
    return () => {
      if (released) return;
      released = true;
      const next = this.waiters.shift();
      if (next) next();
      else this.free++;
    };
  }
}

module.exports = { QuerySlots, QueryBusy, QueryAborted };
