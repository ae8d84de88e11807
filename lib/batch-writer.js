'use strict';
// client.batchWriter(database, options): gathers lines and points into
// batches written one at a time. Points are turned into lines when they are
// written to the batcher, so a point changed afterwards is not affected.
// The client flushes its writers when it closes: a writer tells it while it
// holds anything (lines, batches, a failure not yet reported).
const { codedError } = require('./errors.js');
const { withCallerStack } = require('./caller-stack.js');

const DEFAULTS = { batchLines: 5000, batchBytes: 1024 * 1024, flushIntervalMs: 1000, maxBufferedLines: 100000 };

function positive(options, name) {
  const value = options[name];
  if (value === undefined) return DEFAULTS[name];
  if (!Number.isSafeInteger(value) || value < 1) {
    throw codedError('InvalidArg', `\`${name}\` must be a whole number of 1 or more on BatchWriterOptions`);
  }
  return value;
}

// The write options of every batch; checked by the client on the first one.
function writeOptionsOf(options) {
  const { precision, gzip = false, retry, headers, noSync } = options;
  const out = { gzip };
  for (const [key, value] of Object.entries({ precision, retry, headers, noSync })) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

// The TimeUnitV2 value that Point.toLineProtocol takes for a write's
// precision: a V3 unit's counterpart is the TimeUnitV2 member of its name.
function lineUnit(precision, { TimeUnitV2, TimeUnitV3 }) {
  if (precision?.type !== 'V3') return precision?.field0;
  const name = Object.keys(TimeUnitV3).find((key) => TimeUnitV3[key] === precision.field0);
  return name === undefined ? undefined : TimeUnitV2[name];
}

function failureOf(failures) {
  if (failures.length === 1) {
    const { error, lines } = failures[0];
    if (error !== null && typeof error === 'object') {
      error.lines = lines;
      return error;
    }
    return codedError('GenericFailure', String(error), { lines });
  }
  const error = new AggregateError(failures.map((f) => f.error), `${failures.length} batches could not be written`);
  error.code = 'GenericFailure';
  error.lines = failures.flatMap((f) => f.lines);
  return error;
}

// Writers holding a failure that no onError heard and no call has reported
// yet. What is still unreported when the process would exit becomes an
// unhandled rejection, Node's way of saying that a failure went unseen.
const unreported = new Set();
let takeFailure;  // the failure a writer holds, taken; null when none

function reportAtExit() {
  for (const writer of unreported) {
    const failure = takeFailure(writer);
    if (failure !== null) Promise.reject(failure);
  }
  unreported.clear();
}

function holdUnreported(writer) {
  if (unreported.size === 0 && !process.listeners('beforeExit').includes(reportAtExit)) {
    process.on('beforeExit', reportAtExit);
  }
  unreported.add(writer);
}

let flushForClose;  // a writer's flush, without the caller's stack

class BatchWriter {
  #owner;             // { write(lines, database, options, org), holding(writer, busy) }
  #database;
  #org;
  #writeOptions;
  #onError;
  #limits;
  #precision;
  #defaultTags;
  #Point;
  #lines = [];        // waiting for a batch
  #bytes = 0;         // of #lines, in UTF-8
  #batches = [];      // cut, not yet sent, first at #next
  #next = 0;
  #inFlight = null;   // the batch being written
  #buffered = 0;      // lines in #lines, #batches and #inFlight
  #timer = null;      // while lines wait in #lines
  #admit = [];        // writes held back by maxBufferedLines
  #idle = [];         // flushes waiting for every batch to settle
  #failures = [];     // batches that failed for good, not yet reported by a promise
  #closed = false;
  #held = false;      // whether the owner knows this writer holds something

  static {
    takeFailure = (writer) => writer.#takeFailure();
    flushForClose = (writer) => writer.#flush();
  }

  // `ombrix` is the module's exports: Point and the time unit enums.
  constructor(owner, ombrix, database, options = {}) {
    if (typeof database !== 'string') throw codedError('StringExpected', 'batchWriter expects the database name as a string');
    if (options === null || typeof options !== 'object') options = {};
    const { onError, org, defaultTags, precision } = options;
    if (onError !== undefined && typeof onError !== 'function') {
      throw codedError('FunctionExpected', '`onError` must be a function on BatchWriterOptions');
    }
    if (org !== undefined && org !== null && typeof org !== 'string') {
      throw codedError('StringExpected', '`org` must be a string on BatchWriterOptions');
    }
    this.#owner = owner;
    this.#Point = ombrix.Point;
    this.#database = database;
    this.#org = org ?? undefined;
    this.#onError = onError;
    this.#writeOptions = writeOptionsOf(options);
    this.#defaultTags = defaultTags;
    this.#precision = lineUnit(precision, ombrix);
    this.#limits = Object.fromEntries(Object.keys(DEFAULTS).map((name) => [name, positive(options, name)]));
  }

  // Takes the items (lines, Points, or arrays of them) once fewer than
  // maxBufferedLines wait; resolves when they are buffered. Rejects, taking
  // none of them, when an earlier batch failed for good or the writer is
  // closed.
  write(...items) {
    const failure = this.#takeFailure();
    if (failure !== null) return Promise.reject(failure).catch(withCallerStack);
    if (this.#closed) return Promise.reject(codedError('GenericFailure', 'Batch writer is closed'));
    let lines;
    try {
      lines = this.#linesOf(items);
    } catch (e) {
      return Promise.reject(e);
    }
    if (this.#admit.length === 0 && this.#buffered < this.#limits.maxBufferedLines) {
      this.#add(lines);
      return Promise.resolve();
    }
    this.#hold();
    return new Promise((resolve) => this.#admit.push({ lines, resolve }));
  }

  // Sends everything buffered; resolves when every batch so far is written,
  // rejects with the batches that failed for good.
  flush() {
    return this.#flush().catch(withCallerStack);
  }

  close() {
    this.#closed = true;
    return this.flush();
  }

  #flush() {
    this.#cut();
    this.#pump();
    return this.#whenIdle().then(() => {
      const failure = this.#takeFailure();
      if (failure !== null) throw failure;
    });
  }

  #linesOf(items) {
    const lines = [];
    for (const item of items) {
      if (Array.isArray(item)) {
        for (let i = 0; i < item.length; i++) lines.push(this.#lineOf(item[i]));
      } else {
        lines.push(this.#lineOf(item));
      }
    }
    return lines;
  }

  #lineOf(item) {
    if (typeof item === 'string') return item;
    if (item instanceof this.#Point) {
      const line = item.toLineProtocol(this.#precision, this.#defaultTags);
      if (line === null) throw codedError('InvalidArg', 'A Point given to the batch writer has no fields, so it makes no line');
      return line;
    }
    throw codedError('InvalidArg', 'The batch writer takes strings and Points');
  }

  // A batch is cut as soon as it holds batchLines lines or batchBytes bytes,
  // so each line is measured once.
  #add(lines) {
    const { batchLines, batchBytes } = this.#limits;
    for (let i = 0; i < lines.length; i++) {
      this.#lines.push(lines[i]);
      this.#bytes += Buffer.byteLength(lines[i]) + 1;
      if (this.#lines.length >= batchLines || this.#bytes >= batchBytes) this.#cut();
    }
    this.#buffered += lines.length;
    if (lines.length > 0) this.#hold();
    if (this.#lines.length > 0 && this.#timer === null) {
      // Ref'd: lines waiting here keep the process alive until they are sent.
      this.#timer = setTimeout(() => {
        this.#timer = null;
        this.#cut();
        this.#pump();
      }, this.#limits.flushIntervalMs);
    }
    this.#pump();
  }

  // Every waiting line becomes one batch.
  #cut() {
    if (this.#lines.length === 0) return;
    this.#batches.push(this.#lines);
    this.#lines = [];
    this.#bytes = 0;
    if (this.#timer !== null) {
      clearTimeout(this.#timer);
      this.#timer = null;
    }
  }

  #pump() {
    if (this.#inFlight !== null || this.#next === this.#batches.length) return;
    const batch = this.#batches[this.#next];
    this.#batches[this.#next++] = undefined;
    if (this.#next === this.#batches.length) {
      this.#batches = [];
      this.#next = 0;
    }
    this.#inFlight = batch;
    let written;
    try {
      written = this.#owner.write(batch, this.#database, this.#writeOptions, this.#org);
    } catch (e) {
      written = Promise.reject(e);
    }
    written.then(() => this.#settled(batch, null), (error) => this.#settled(batch, error ?? new Error(String(error))));
  }

  #settled(batch, error) {
    this.#inFlight = null;
    this.#buffered -= batch.length;
    if (error !== null) {
      this.#failures.push({ error, lines: batch });
      if (this.#onError === undefined) {
        holdUnreported(this);
      } else {
        try {
          this.#onError(error, batch);
        } catch (e) {
          process.nextTick(() => { throw e; });
        }
      }
    }
    while (this.#admit.length > 0 && this.#buffered < this.#limits.maxBufferedLines) {
      const { lines, resolve } = this.#admit.shift();
      this.#add(lines);
      resolve();
    }
    if (this.#idle.length > 0) this.#cut();  // a flush covers the writes it waited for
    this.#pump();
    if (this.#isIdle()) {
      for (const resolve of this.#idle.splice(0)) resolve();
    }
    this.#release();
  }

  #isIdle() {
    return this.#inFlight === null && this.#next === this.#batches.length && this.#admit.length === 0;
  }

  #hold() {
    if (this.#held) return;
    this.#held = true;
    this.#owner.holding(this, true);
  }

  // The owner lets go of a writer that holds nothing more.
  #release() {
    if (!this.#held || this.#buffered > 0 || this.#admit.length > 0 || this.#failures.length > 0) return;
    this.#held = false;
    this.#owner.holding(this, false);
  }

  #whenIdle() {
    if (this.#isIdle()) return Promise.resolve();
    return new Promise((resolve) => this.#idle.push(resolve));
  }

  #takeFailure() {
    if (this.#failures.length === 0) return null;
    unreported.delete(this);
    const failure = failureOf(this.#failures.splice(0));
    this.#release();
    return failure;
  }
}

module.exports = { BatchWriter, flushForClose };
