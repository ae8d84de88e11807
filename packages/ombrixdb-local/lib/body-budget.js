'use strict';
// One budget of memory for the write bodies that the server holds at once:
// the bytes received, and for each byte of text the rows it becomes in the
// write's transaction until the write ends. A body that does not fit is
// refused with 503 and Retry-After rather than waited for, so that no
// connection holds memory while it waits. Text is admitted whole, before it
// is parsed: a body never stops halfway for want of room.

const DEFAULT_BUDGET_BYTES = 256 * 1024 * 1024;
// What a byte of line protocol text costs from its parsing until its write
// ends: the text, and the rows it becomes in the write's transaction (as
// measured for short lines of small numbers, which cost the most).
const BYTES_PER_TEXT_BYTE = 3.5;
// And the slice of text being parsed (it is text twice over while a line
// that runs past its end is joined to the next).
const SLICE_BYTES = 1024 * 1024;

class OverBudget extends Error {}

class BodyBudget {
  constructor(bytes = DEFAULT_BUDGET_BYTES) {
    this.limit = bytes;
    this.used = 0;
  }

  // What one body holds; release() gives it all back.
  reservation() {
    return new Reservation(this);
  }
}

class Reservation {
  constructor(budget) {
    this.budget = budget;
    this.bytes = 0;
  }

  // Adds `bytes`, or throws OverBudget when the budget cannot hold them now
  // (or never could, as `tooLarge` then says).
  add(bytes) {
    const budget = this.budget;
    if (this.bytes + bytes > budget.limit) {
      const err = new OverBudget(`the body needs more than the server's memory budget of ${budget.limit} bytes`);
      err.tooLarge = true;
      throw err;
    }
    if (budget.used + bytes > budget.limit) {
      throw new OverBudget(`the server holds other bodies up to its memory budget of ${budget.limit} bytes; retry later`);
    }
    budget.used += bytes;
    this.bytes += bytes;
  }

  // What `textBytes` of text cost, less the `held` bytes already added for it.
  addText(textBytes, held = 0) {
    this.add(Math.ceil(textBytes * BYTES_PER_TEXT_BYTE) + Math.min(textBytes, SLICE_BYTES) - held);
  }

  release() {
    this.budget.used -= this.bytes;
    this.bytes = 0;
  }
}

module.exports = { BodyBudget, OverBudget, DEFAULT_BUDGET_BYTES };
