'use strict';
// Turns a streaming DuckDB result into Arrow record batches, a column at a
// time from the engine's vectors: fixed-width values and validity bitmaps are
// copied as they lie (the engine's layout is Arrow's), strings are read from
// the engine's 16-byte entries, tags become Dictionary<Int32, Utf8> with one
// dictionary per batch. Time stays nanoseconds; 64-bit integers stay exact.
// Types without a direct layout go through the engine's values.

const { createRequire } = require('node:module');
const arrow = require('apache-arrow');
const { DuckDBTypeId } = require('@duckdb/node-api');
const { arrowKind, nestedData, NESTED } = require('./nested-values.js');

// The engine's bindings, the very copy that @duckdb/node-api loads.
const bindings = createRequire(require.resolve('@duckdb/node-api'))('@duckdb/node-bindings');

const MAX_BATCH_ROWS = 8192;
const INLINE_BYTES = 12;
const LONG_KEY = 0xffffffff;

const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;
const UINT64_MAX = 2n ** 64n - 1n;

// Engine types whose vector holds exactly the Arrow data: [Arrow type, bytes per value].
const DIRECT = new Map([
  [DuckDBTypeId.TINYINT, [() => new arrow.Int8(), 1]],
  [DuckDBTypeId.SMALLINT, [() => new arrow.Int16(), 2]],
  [DuckDBTypeId.INTEGER, [() => new arrow.Int32(), 4]],
  [DuckDBTypeId.BIGINT, [() => new arrow.Int64(), 8]],
  [DuckDBTypeId.UTINYINT, [() => new arrow.Uint8(), 1]],
  [DuckDBTypeId.USMALLINT, [() => new arrow.Uint16(), 2]],
  [DuckDBTypeId.UINTEGER, [() => new arrow.Uint32(), 4]],
  [DuckDBTypeId.UBIGINT, [() => new arrow.Uint64(), 8]],
  [DuckDBTypeId.FLOAT, [() => new arrow.Float32(), 4]],
  [DuckDBTypeId.DOUBLE, [() => new arrow.Float64(), 8]],
  [DuckDBTypeId.DATE, [() => new arrow.DateDay(), 4]],
  [DuckDBTypeId.TIMESTAMP_NS, [() => new arrow.TimestampNanosecond(), 8]],
  [DuckDBTypeId.TIMESTAMP, [() => new arrow.TimestampMicrosecond(), 8]],
  [DuckDBTypeId.TIMESTAMP_MS, [() => new arrow.TimestampMillisecond(), 8]],
  [DuckDBTypeId.TIMESTAMP_S, [() => new arrow.TimestampSecond(), 8]],
  [DuckDBTypeId.TIMESTAMP_TZ, [() => new arrow.Timestamp(arrow.TimeUnit.MICROSECOND, 'UTC'), 8]],
]);

function checkedBigInt(min, max, typeName) {
  return (v) => {
    if (v < min || v > max) throw new Error(`query result value ${v} does not fit ${typeName}`);
    return v;
  };
}

// Engine types converted value by value: [Arrow type, array, conversion].
const CONVERTED = new Map([
  [DuckDBTypeId.HUGEINT, [() => new arrow.Int64(), BigInt64Array, checkedBigInt(INT64_MIN, INT64_MAX, 'Int64')]],
  [DuckDBTypeId.UHUGEINT, [() => new arrow.Uint64(), BigUint64Array, checkedBigInt(0n, UINT64_MAX, 'Uint64')]],
  [DuckDBTypeId.DECIMAL, [() => new arrow.Float64(), Float64Array, (v) => v.toDouble()]],
]);

const POPCOUNT = Uint8Array.from({ length: 256 }, (_, i) => {
  let n = 0;
  for (let b = i; b; b >>= 1) n += b & 1;
  return n;
});

// The validity bitmap of one batch; the engine's bitmaps have Arrow's bit order.
class Validity {
  constructor() {
    this.bits = new Uint8Array(MAX_BATCH_ROWS / 8).fill(0xff);
    this.any = false; // whether some chunk had a bitmap
  }

  // Copies the validity of rows [from, from + count) of `vector` to `at`.
  take(vector, from, count, at, chunkRows) {
    const source = bindings.vector_get_validity(vector, Math.ceil(chunkRows / 64) * 8);
    if (!source) {
      if (this.any) setBits(this.bits, at, count);
      return;
    }
    this.any = true;
    if (from % 8 === 0 && at % 8 === 0) {
      this.bits.set(source.subarray(from >> 3, (from + count + 7) >> 3), at >> 3);
      return;
    }
    for (let i = 0; i < count; i++) {
      const s = from + i;
      const t = at + i;
      if (source[s >> 3] & (1 << (s & 7))) this.bits[t >> 3] |= 1 << (t & 7);
      else this.bits[t >> 3] &= ~(1 << (t & 7));
    }
  }

  isValid(row) {
    return (this.bits[row >> 3] & (1 << (row & 7))) !== 0;
  }

  // { nullCount, nullBitmap } of the first `length` rows.
  finish(length) {
    if (!this.any) return { nullCount: 0, nullBitmap: undefined };
    const bytes = length >> 3;
    let valid = 0;
    for (let i = 0; i < bytes; i++) valid += POPCOUNT[this.bits[i]];
    for (let row = bytes << 3; row < length; row++) if (this.isValid(row)) valid++;
    const nullCount = length - valid;
    return { nullCount, nullBitmap: nullCount > 0 ? this.bits.slice(0, (length + 7) >> 3) : undefined };
  }
}

function setBits(bits, at, count) {
  for (let row = at; row < at + count; row++) bits[row >> 3] |= 1 << (row & 7);
}

class DirectColumn {
  constructor(type, width) {
    this.type = type;
    this.width = width;
  }

  begin() {
    this.data = new Uint8Array(MAX_BATCH_ROWS * this.width);
    this.validity = new Validity();
  }

  take(vector, from, count, at, chunkRows) {
    const w = this.width;
    const source = bindings.vector_get_data(vector, chunkRows * w);
    this.data.set(source.subarray(from * w, (from + count) * w), at * w);
    this.validity.take(vector, from, count, at, chunkRows);
  }

  build(length) {
    const data = new this.type.ArrayType(this.data.buffer, 0, length);
    return arrow.makeData({ type: this.type, length, data, ...this.validity.finish(length) });
  }
}

class BoolColumn {
  constructor() {
    this.type = new arrow.Bool();
  }

  begin() {
    this.data = new Uint8Array(MAX_BATCH_ROWS / 8);
    this.validity = new Validity();
  }

  take(vector, from, count, at, chunkRows) {
    const source = bindings.vector_get_data(vector, chunkRows);
    for (let i = 0; i < count; i++) {
      if (source[from + i] !== 0) this.data[(at + i) >> 3] |= 1 << ((at + i) & 7);
    }
    this.validity.take(vector, from, count, at, chunkRows);
  }

  build(length) {
    return arrow.makeData({ type: this.type, length, data: this.data, ...this.validity.finish(length) });
  }
}

// Reads the engine's 16-byte string entries of rows [from, end): the length,
// then the bytes inline up to 12 of them, else a prefix and a pointer to them.
// Longer strings that lie one after another in memory (as the engine mostly
// lays them out) are read in one call, which reads only their own bytes.
class StringEntries {
  constructor(vector, chunkRows, end) {
    const data = bindings.vector_get_data(vector, chunkRows * 16);
    this.bytes = data.byteOffset % 4 === 0 ? data : data.slice();
    this.words = new Uint32Array(this.bytes.buffer, this.bytes.byteOffset, chunkRows * 4);
    this.validity = bindings.vector_get_validity(vector, Math.ceil(chunkRows / 64) * 8);
    this.end = end;
    this.run = null; // bytes of the strings of rows [runRow, runEnd)
    this.runRow = 0;
    this.runEnd = 0;
    this.runOffset = 0;
  }

  length(row) {
    return this.words[row * 4];
  }

  isLong(row) {
    return (!this.validity || (this.validity[row >> 3] & (1 << (row & 7))) !== 0) && this.length(row) > INLINE_BYTES;
  }

  pointer(row) {
    return this.words[row * 4 + 3] * 4294967296 + this.words[row * 4 + 2];
  }

  // The bytes of the string of a valid row longer than INLINE_BYTES; rows are
  // asked for in increasing order.
  pointed(row, length) {
    if (row !== this.runRow || row >= this.runEnd) this.readRun(row);
    const bytes = this.run.subarray(this.runOffset, this.runOffset + length);
    this.runOffset += length;
    this.runRow = row + 1;
    return bytes;
  }

  readRun(row) {
    let total = this.length(row);
    let next = row + 1;
    while (next < this.end && this.isLong(next) && this.pointer(next) === this.pointer(row) + total) {
      total += this.length(next);
      next++;
    }
    this.run = bindings.get_data_from_pointer(this.bytes.buffer, this.bytes.byteOffset + row * 16 + 8, total);
    this.runRow = row;
    this.runEnd = next;
    this.runOffset = 0;
  }
}

class VariableColumn {
  constructor(type) {
    this.type = type;
  }

  begin() {
    this.offsets = new Int32Array(MAX_BATCH_ROWS + 1);
    this.data = new Uint8Array(64 * 1024);
    this.end = 0;
    this.validity = new Validity();
  }

  reserve(bytes) {
    if (this.end + bytes <= this.data.length) return;
    if (this.end + bytes > 0x7fffffff) throw new Error('query result column too large for one batch');
    const grown = new Uint8Array(Math.max(this.data.length * 2, this.end + bytes));
    grown.set(this.data.subarray(0, this.end));
    this.data = grown;
  }

  take(vector, from, count, at, chunkRows) {
    this.validity.take(vector, from, count, at, chunkRows);
    const entries = new StringEntries(vector, chunkRows, from + count);
    for (let i = 0; i < count; i++) {
      const row = from + i;
      if (this.validity.isValid(at + i)) {
        const length = entries.length(row);
        this.reserve(length);
        if (length <= INLINE_BYTES) {
          this.data.set(entries.bytes.subarray(row * 16 + 4, row * 16 + 4 + length), this.end);
        } else {
          this.data.set(entries.pointed(row, length), this.end);
        }
        this.end += length;
      }
      this.offsets[at + i + 1] = this.end;
    }
  }

  build(length) {
    return arrow.makeData({
      type: this.type, length, valueOffsets: this.offsets.slice(0, length + 1), data: this.data.slice(0, this.end),
      ...this.validity.finish(length),
    });
  }
}

// Dictionary<Int32, Utf8>: equal strings share an index within a batch. Short
// strings are found by their 16-byte entry in an open-addressing table,
// longer ones by their text.
class DictionaryColumn {
  constructor(id) {
    this.type = new arrow.Dictionary(new arrow.Utf8(), new arrow.Int32(), id);
    this.words = new VariableColumn(new arrow.Utf8());
  }

  begin() {
    this.indices = new Int32Array(MAX_BATCH_ROWS);
    this.validity = new Validity();
    this.words.begin();
    this.size = 0;
    this.slots = new Int32Array(1024).fill(-1); // table of indices
    this.keys = new Uint32Array(1024 * 4); // the entry of each index
    this.long = new Map(); // text of a long string -> index
  }

  take(vector, from, count, at, chunkRows) {
    this.validity.take(vector, from, count, at, chunkRows);
    const entries = new StringEntries(vector, chunkRows, from + count);
    for (let i = 0; i < count; i++) {
      if (this.validity.isValid(at + i)) this.indices[at + i] = this.indexOf(entries, from + i);
    }
  }

  indexOf(entries, row) {
    const length = entries.length(row);
    if (length > INLINE_BYTES) {
      const bytes = entries.pointed(row, length);
      const text = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.length).latin1Slice();
      let index = this.long.get(text);
      if (index === undefined) {
        index = this.add(bytes, LONG_KEY, 0, 0, 0);
        this.long.set(text, index);
      }
      return index;
    }
    const w = entries.words;
    const a = w[row * 4];
    const b = w[row * 4 + 1];
    const c = w[row * 4 + 2];
    const d = w[row * 4 + 3];
    const mask = this.slots.length - 1;
    let slot = entryHash(a, b, c, d) & mask;
    for (;;) {
      const index = this.slots[slot];
      if (index === -1) break;
      const k = index * 4;
      if (this.keys[k] === a && this.keys[k + 1] === b && this.keys[k + 2] === c && this.keys[k + 3] === d) return index;
      slot = (slot + 1) & mask;
    }
    const index = this.add(entries.bytes.subarray(row * 16 + 4, row * 16 + 4 + length), a, b, c, d);
    this.slots[slot] = index;
    if (this.size * 2 > this.slots.length) this.rehash();
    return index;
  }

  // A new dictionary word and its key: the entry of a short string, or a
  // length that no short entry has for a long one (found by its text).
  add(bytes, a, b, c, d) {
    const index = this.size++;
    if (this.keys.length < (index + 1) * 4) {
      const grown = new Uint32Array(this.keys.length * 2);
      grown.set(this.keys);
      this.keys = grown;
    }
    this.keys[index * 4] = a;
    this.keys[index * 4 + 1] = b;
    this.keys[index * 4 + 2] = c;
    this.keys[index * 4 + 3] = d;
    const words = this.words;
    words.reserve(bytes.length);
    words.data.set(bytes, words.end);
    words.end += bytes.length;
    words.offsets[index + 1] = words.end;
    if (index + 2 > words.offsets.length) {
      const grown = new Int32Array(words.offsets.length * 2);
      grown.set(words.offsets);
      words.offsets = grown;
    }
    return index;
  }

  rehash() {
    const keys = this.keys;
    this.slots = new Int32Array(this.slots.length * 2).fill(-1);
    const mask = this.slots.length - 1;
    for (let index = 0; index < this.size; index++) {
      const k = index * 4;
      if (keys[k] === LONG_KEY) continue;
      let slot = entryHash(keys[k], keys[k + 1], keys[k + 2], keys[k + 3]) & mask;
      while (this.slots[slot] !== -1) slot = (slot + 1) & mask;
      this.slots[slot] = index;
    }
  }

  build(length) {
    const dictionary = arrow.makeVector(this.words.build(this.size));
    return arrow.makeData({
      type: this.type, length, data: this.indices.slice(0, length), dictionary, ...this.validity.finish(length),
    });
  }
}

function entryHash(a, b, c, d) {
  return Math.imul(a ^ Math.imul(b, 0x9e3779b1) ^ Math.imul(c, 0x85ebca6b) ^ Math.imul(d, 0xc2b2ae35), 0x27d4eb2f) >>> 0;
}

// Everything else, from the engine's values: lists and structs as Arrow's,
// text for what Arrow has no plain counterpart of (intervals, maps, UUIDs, ...).
class ValueColumn {
  constructor(type, encode) {
    this.type = type;
    this.encode = encode;
  }

  begin() {
    this.values = [];
  }

  takeValues(values) {
    for (const v of values) this.values.push(v);
  }

  build(length) {
    return this.encode(this.type, this.values.slice(0, length));
  }
}

function validityOf(values) {
  let nulls = 0;
  const bits = new Uint8Array((values.length + 7) >> 3);
  values.forEach((v, i) => {
    if (v === null) nulls++;
    else bits[i >> 3] |= 1 << (i & 7);
  });
  return { nullCount: nulls, nullBitmap: nulls > 0 ? bits : undefined };
}

function convertedColumn(makeType, ArrayType, convert) {
  const zero = ArrayType === Float64Array ? 0 : 0n;
  return new ValueColumn(makeType(), (type, values) => {
    const data = new ArrayType(values.length);
    values.forEach((v, i) => { data[i] = v === null ? zero : convert(v); });
    return arrow.makeData({ type, length: values.length, data, ...validityOf(values) });
  });
}

function textColumn() {
  return new ValueColumn(new arrow.Utf8(), (type, values) => {
    const parts = values.map((v) => (v === null ? Buffer.alloc(0) : Buffer.from(String(v))));
    const offsets = new Int32Array(values.length + 1);
    parts.forEach((part, i) => { offsets[i + 1] = offsets[i] + part.length; });
    return arrow.makeData({
      type, length: values.length, valueOffsets: offsets, data: Buffer.concat(parts), ...validityOf(values),
    });
  });
}

function nestedColumn(duckType) {
  const kind = arrowKind(duckType);
  return new ValueColumn(kind.type, (_type, values) => nestedData(kind, values));
}

function columnFor(duckType, isTag, nextDictionaryId) {
  const { typeId } = duckType;
  if (NESTED.has(typeId)) return nestedColumn(duckType);
  if (DIRECT.has(typeId)) {
    const [makeType, width] = DIRECT.get(typeId);
    return new DirectColumn(makeType(), width);
  }
  if (CONVERTED.has(typeId)) return convertedColumn(...CONVERTED.get(typeId));
  if (typeId === DuckDBTypeId.BOOLEAN) return new BoolColumn();
  if (typeId === DuckDBTypeId.VARCHAR && isTag) return new DictionaryColumn(nextDictionaryId());
  if (typeId === DuckDBTypeId.VARCHAR) return new VariableColumn(new arrow.Utf8());
  if (typeId === DuckDBTypeId.BLOB) return new VariableColumn(new arrow.Binary());
  return textColumn();
}

// The Arrow schema of a DuckDB result and the columns that build its batches.
function resultLayout(result, tagColumns) {
  let dictionaries = 0;
  const columns = [];
  const names = [];
  for (let i = 0; i < result.columnCount; i++) {
    const name = result.columnName(i);
    names.push(name);
    columns.push(columnFor(result.columnType(i), tagColumns.has(name), () => dictionaries++));
  }
  const schema = new arrow.Schema(columns.map((c, i) => new arrow.Field(names[i], c.type, true)));
  return { schema, columns };
}

// Yields record batches of at most MAX_BATCH_ROWS rows until the result ends
// or isCancelled() turns true.
async function* recordBatches(result, layout, isCancelled = () => false) {
  const { schema, columns } = layout;
  const structType = new arrow.Struct(schema.fields);
  const build = (length) => new arrow.RecordBatch(schema, arrow.makeData({
    type: structType, length, nullCount: 0, children: columns.map((c) => c.build(length)),
  }));
  const begin = () => columns.forEach((c) => c.begin());
  let rows = 0;
  begin();
  // The engine makes the next chunk while this one is converted and sent; no
  // fetch is left running when the batches end, since the caller then closes
  // the connection.
  let next = fetchChunk(result);
  try {
    while (!isCancelled()) {
      const chunk = await next;
      if (!chunk || chunk.rowCount === 0) break;
      next = fetchChunk(result);
      const chunkRows = chunk.rowCount;
      const vectors = columns.map((_, i) => bindings.data_chunk_get_vector(chunk.chunk, i));
      const values = columns.map((c, i) => (c instanceof ValueColumn ? chunk.getColumnValues(i) : null));
      for (let from = 0; from < chunkRows;) {
        const count = Math.min(chunkRows - from, MAX_BATCH_ROWS - rows);
        columns.forEach((c, i) => {
          if (values[i] !== null) c.takeValues(values[i].slice(from, from + count));
          else c.take(vectors[i], from, count, rows, chunkRows);
        });
        rows += count;
        from += count;
        if (rows === MAX_BATCH_ROWS) {
          yield build(rows);
          begin();
          rows = 0;
        }
      }
    }
    if (rows > 0 && !isCancelled()) yield build(rows);
  } finally {
    await next.catch(() => {});
  }
}

// A fetch whose failure is seen when it is awaited, not reported unhandled
// while a batch is being sent.
function fetchChunk(result) {
  const fetching = result.fetchChunk();
  fetching.catch(() => {});
  return fetching;
}

module.exports = { resultLayout, recordBatches };
