'use strict';
// client.batchWriter(database, options): gathers lines and points into
// batches written one at a time. Points are turned into lines when they are
// written to the batcher, so a point changed afterwards is not affected.
const { codedError } = require('./errors.js');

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

class BatchWriter {
  #client;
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
  #batches = [];      // cut, not yet sent
  #inFlight = null;   // the batch being written
  #buffered = 0;      // lines in #lines, #batches and #inFlight
  #timer = null;      // while lines wait in #lines
  #admit = [];        // writes held back by maxBufferedLines
  #idle = [];         // flushes waiting for every batch to settle
  #failures = [];     // batches that failed for good, not yet reported by a promise
  #closed = false;

  // `ombrix` is the module's exports: Point and the time unit enums.
  constructor(client, ombrix, database, options = {}) {
    if (typeof database !== 'string') throw codedError('StringExpected', 'batchWriter expects the database name as a string');
    if (options === null || typeof options !== 'object') options = {};
    const { onError, org, defaultTags, precision } = options;
    if (onError !== undefined && typeof onError !== 'function') {
      throw codedError('FunctionExpected', '`onError` must be a function on BatchWriterOptions');
    }
    if (org !== undefined && org !== null && typeof org !== 'string') {
      throw codedError('StringExpected', '`org` must be a string on BatchWriterOptions');
    }
    this.#client = client;
    this.#Point = ombrix.Point;
    this.#database = database;
    this.#org = org ?? undefined;
    this.#onError = onError;
    this.#writeOptions = writeOptionsOf(options);
    this.#defaultTags = defaultTags;
    this.#precision = lineUnit(precision, ombrix);
    this.#limits = Object.fromEntries(Object.keys(DEFAULTS).map((name) => [name, positive(options, name)]));
  }

  // Takes the items once fewer than maxBufferedLines wait; resolves when they
  // are buffered. Rejects, taking none of them, when an earlier batch failed
  // for good or the writer is closed.
  write(...items) {
    const failure = this.#takeFailure();
    if (failure !== null) return Promise.reject(failure);
    if (this.#closed) return Promise.reject(codedError('GenericFailure', 'Batch writer is closed'));
    let lines;
    try {
      lines = items.map((item) => this.#lineOf(item));
    } catch (e) {
      return Promise.reject(e);
    }
    if (this.#admit.length === 0 && this.#buffered < this.#limits.maxBufferedLines) {
      this.#add(lines);
      return Promise.resolve();
    }
    return new Promise((resolve) => this.#admit.push({ lines, resolve }));
  }

  // Sends everything buffered; resolves when every batch so far is written,
  // rejects with the batches that failed for good.
  flush() {
    this.#cut(this.#lines.length);
    this.#pump();
    return this.#whenIdle().then(() => {
      const failure = this.#takeFailure();
      if (failure !== null) throw failure;
    });
  }

  close() {
    this.#closed = true;
    return this.flush();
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

  #add(lines) {
    for (const line of lines) {
      this.#lines.push(line);
      this.#bytes += Buffer.byteLength(line) + 1;
    }
    this.#buffered += lines.length;
    while (this.#lines.length >= this.#limits.batchLines || this.#bytes >= this.#limits.batchBytes) {
      this.#cut(this.#fullBatchLength());
    }
    if (this.#lines.length > 0 && this.#timer === null) {
      // Ref'd: lines waiting here keep the process alive until they are sent.
      this.#timer = setTimeout(() => {
        this.#timer = null;
        this.#cut(this.#lines.length);
        this.#pump();
      }, this.#limits.flushIntervalMs);
    }
    this.#pump();
  }

  // Lines from the front that fill one batch: batchLines of them, or fewer
  // when they reach batchBytes first (always at least one).
  #fullBatchLength() {
    let bytes = 0;
    const most = Math.min(this.#lines.length, this.#limits.batchLines);
    for (let i = 0; i < most; i++) {
      bytes += Buffer.byteLength(this.#lines[i]) + 1;
      if (bytes >= this.#limits.batchBytes) return i + 1;
    }
    return most;
  }

  #cut(count) {
    if (count === 0) return;
    const batch = this.#lines.splice(0, count);
    this.#batches.push(batch);
    this.#bytes = this.#lines.reduce((sum, line) => sum + Buffer.byteLength(line) + 1, 0);
    if (this.#lines.length === 0 && this.#timer !== null) {
      clearTimeout(this.#timer);
      this.#timer = null;
    }
  }

  #pump() {
    if (this.#inFlight !== null || this.#batches.length === 0) return;
    const batch = this.#batches.shift();
    this.#inFlight = batch;
    let written;
    try {
      written = this.#client.write(batch, this.#database, this.#writeOptions, this.#org);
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
      if (this.#onError !== undefined) {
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
    if (this.#idle.length > 0) this.#cut(this.#lines.length);  // a flush covers the writes it waited for
    this.#pump();
    if (this.#isIdle()) {
      for (const resolve of this.#idle.splice(0)) resolve();
    }
  }

  #isIdle() {
    return this.#inFlight === null && this.#batches.length === 0 && this.#admit.length === 0;
  }

  #whenIdle() {
    if (this.#isIdle()) return Promise.resolve();
    return new Promise((resolve) => this.#idle.push(resolve));
  }

  #takeFailure() {
    if (this.#failures.length === 0) return null;
    return failureOf(this.#failures.splice(0));
  }
}

module.exports = { BatchWriter };
