'use strict';
// Appends rows to one table a column at a time: values go into typed arrays
// of one engine vector's length, which are copied into a data chunk and
// appended whole. Short strings (as tag values mostly are) are laid out in the
// engine's own 16-byte string form and copied with the rest; only longer ones
// are handed over one by one.

const { createRequire } = require('node:module');

// The engine's bindings, the very copy that @duckdb/node-api loads.
const bindings = createRequire(require.resolve('@duckdb/node-api'))('@duckdb/node-bindings');

const ROWS = bindings.vector_size();
const VALIDITY_BYTES = Math.ceil(ROWS / 64) * 8;
const INLINE_BYTES = 12; // strings up to this length live inside the 16-byte entry
const MAX_CACHED_STRINGS = 10000;

const LOGICAL_TYPES = {
  time: bindings.Type.TIMESTAMP_NS,
  tag: bindings.Type.VARCHAR,
  float: bindings.Type.DOUBLE,
  integer: bindings.Type.BIGINT,
  uinteger: bindings.Type.UBIGINT,
  string: bindings.Type.VARCHAR,
  boolean: bindings.Type.BOOLEAN,
};

const encoder = new TextEncoder();

class Column {
  constructor(kind) {
    this.kind = kind;
    this.strings = kind === 'tag' || kind === 'string';
    if (kind === 'float') this.values = new Float64Array(ROWS);
    else if (kind === 'uinteger') this.values = new BigUint64Array(ROWS);
    else if (kind === 'boolean') this.values = new Uint8Array(ROWS);
    else if (this.strings) this.values = new Array(ROWS).fill(null);
    else this.values = new BigInt64Array(ROWS); // time, integer
    // The same memory as 32-bit words, little-endian like the engine's.
    if (kind === 'time' || kind === 'integer') this.words = new Uint32Array(this.values.buffer);
    this.validity = new Uint8Array(VALIDITY_BYTES).fill(0xff);
    this.nulls = 0;
    this.setAt = -1; // the last row that holds a value
  }

  // A float, or an integer below 2^53 in magnitude, without a BigInt.
  setNumber(row, value) {
    if (this.kind === 'float') {
      this.values[row] = value;
      return;
    }
    const high = Math.floor(value / 4294967296);
    this.words[row * 2] = value - high * 4294967296;
    this.words[row * 2 + 1] = high; // two's complement when negative
  }

  setNull(row) {
    this.validity[row >> 3] &= ~(1 << (row & 7));
    if (this.strings) this.values[row] = null;
    this.nulls++;
  }

  reset() {
    if (this.nulls > 0) this.validity.fill(0xff);
    this.nulls = 0;
    this.setAt = -1;
  }
}

class TableAppender {
  // `columns` is [name, kind] in the table's column order; the first is time.
  constructor(connection, catalog, table, columns) {
    this.appender = bindings.appender_create_ext(connection, catalog, 'main', table);
    this.names = columns.map(([name]) => name);
    this.columns = columns.map(([, kind]) => new Column(kind));
    this.byName = new Map(this.names.map((name, i) => [name, this.columns[i]]));
    this.chunk = bindings.create_data_chunk(columns.map(([, kind]) => bindings.create_logical_type(LOGICAL_TYPES[kind])));
    this.rows = 0;
    this.entries = new Uint32Array(ROWS * 4); // 16-byte string entries of one column
    this.entryBytes = new Uint8Array(this.entries.buffer);
    this.entryCache = new Map(); // string -> its inline entry, or null when too long
  }

  column(name) {
    return this.byName.get(name);
  }

  // Ends the row `rows`, whose values the caller has set (and marked with
  // setAt); the columns it did not set are null.
  endRow(time) {
    this.columns[0].values[this.rows] = time;
    this.finishRow();
  }

  // endRow with the time as its two 32-bit words, high (signed) and low.
  endRowWords(high, low) {
    const words = this.columns[0].words;
    words[this.rows * 2] = low;
    words[this.rows * 2 + 1] = high;
    this.finishRow();
  }

  finishRow() {
    const row = this.rows;
    for (let i = 1; i < this.columns.length; i++) {
      if (this.columns[i].setAt !== row) this.columns[i].setNull(row);
    }
    this.rows = row + 1;
    if (this.rows === ROWS) this.flush();
  }

  flush() {
    const rows = this.rows;
    if (rows === 0) return;
    bindings.data_chunk_reset(this.chunk);
    this.columns.forEach((column, i) => {
      const vector = bindings.data_chunk_get_vector(this.chunk, i);
      if (column.strings) this.copyStrings(vector, column, rows);
      else copyFixed(vector, column.values, rows);
      if (column.nulls > 0) {
        bindings.vector_ensure_validity_writable(vector);
        bindings.copy_data_to_vector_validity(vector, 0, column.validity.buffer, 0, Math.ceil(rows / 64) * 8);
      }
      column.reset();
    });
    bindings.data_chunk_set_size(this.chunk, rows);
    bindings.append_data_chunk(this.appender, this.chunk);
    this.rows = 0;
  }

  copyStrings(vector, column, rows) {
    const entries = this.entries;
    const values = column.values;
    // Tag values repeat: their entries are kept. Field strings mostly do not.
    const cached = column.kind === 'tag';
    let long = false;
    entries.fill(0, 0, rows * 4);
    for (let row = 0; row < rows; row++) {
      const value = values[row];
      if (value === null) continue;
      if (value.length > INLINE_BYTES) {
        long = true;
      } else if (cached) {
        const entry = this.cachedEntry(value);
        if (entry === null) long = true;
        else entries.set(entry, row * 4);
      } else if (!writeEntry(value, this.entryBytes, row * 16)) {
        long = true;
      }
    }
    bindings.copy_data_to_vector(vector, 0, entries.buffer, 0, rows * 16);
    if (long) {
      for (let row = 0; row < rows; row++) {
        const value = values[row];
        if (value !== null && entries[row * 4] === 0 && value.length > 0) assignString(vector, row, value);
      }
    }
    values.fill(null, 0, rows);
  }

  // The entry of a tag value, or null when it is too long to be inline.
  cachedEntry(text) {
    let entry = this.entryCache.get(text);
    if (entry !== undefined) return entry;
    const bytes = new Uint8Array(16);
    entry = writeEntry(text, bytes, 0) ? new Uint32Array(bytes.buffer) : null;
    if (this.entryCache.size >= MAX_CACHED_STRINGS) this.entryCache.clear();
    this.entryCache.set(text, entry);
    return entry;
  }

  close() {
    try {
      this.flush();
      bindings.appender_flush_sync(this.appender);
    } finally {
      bindings.appender_close_sync(this.appender);
    }
  }

  // Drops what was not flushed; the transaction is rolled back anyway.
  abandon() {
    this.rows = 0;
    try {
      bindings.appender_close_sync(this.appender);
    } catch {
      // The appender refuses to close with rows it could not flush.
    }
  }
}

// Writes the engine's entry of a short string at `at`: its byte length, then
// its bytes (the rest stays zero); false when it does not fit inline.
function writeEntry(text, bytes, at) {
  const { read, written } = encoder.encodeInto(text, bytes.subarray(at + 4, at + 4 + INLINE_BYTES));
  if (read !== text.length) return false;
  bytes[at] = written;
  return true;
}

// The plain call takes a C string, which would end at a NUL character.
function assignString(vector, row, text) {
  if (text.includes('\0')) bindings.vector_assign_string_element_len(vector, row, encoder.encode(text));
  else bindings.vector_assign_string_element(vector, row, text);
}

function copyFixed(vector, values, rows) {
  bindings.copy_data_to_vector(vector, 0, values.buffer, values.byteOffset, rows * values.BYTES_PER_ELEMENT);
}

module.exports = { TableAppender };
