'use strict';
// Turns a streaming DuckDB result into Arrow record batches. Tag columns
// become Dictionary<Int32, Utf8>; time stays nanoseconds; 64-bit integers stay
// exact (BigInt all the way).

const arrow = require('apache-arrow');
const { DuckDBTypeId } = require('@duckdb/node-api');

const MAX_BATCH_ROWS = 8192;

const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;
const UINT64_MAX = 2n ** 64n - 1n;

function checkedBigInt(min, max, typeName) {
  return (v) => {
    if (v < min || v > max) throw new Error(`query result value ${v} does not fit ${typeName}`);
    return v;
  };
}

const identity = (v) => v;
const FIXED_WIDTH = new Map([
  [DuckDBTypeId.TINYINT, [() => new arrow.Int8(), Int8Array, identity]],
  [DuckDBTypeId.SMALLINT, [() => new arrow.Int16(), Int16Array, identity]],
  [DuckDBTypeId.INTEGER, [() => new arrow.Int32(), Int32Array, identity]],
  [DuckDBTypeId.BIGINT, [() => new arrow.Int64(), BigInt64Array, identity]],
  [DuckDBTypeId.HUGEINT, [() => new arrow.Int64(), BigInt64Array, checkedBigInt(INT64_MIN, INT64_MAX, 'Int64')]],
  [DuckDBTypeId.UTINYINT, [() => new arrow.Uint8(), Uint8Array, identity]],
  [DuckDBTypeId.USMALLINT, [() => new arrow.Uint16(), Uint16Array, identity]],
  [DuckDBTypeId.UINTEGER, [() => new arrow.Uint32(), Uint32Array, identity]],
  [DuckDBTypeId.UBIGINT, [() => new arrow.Uint64(), BigUint64Array, identity]],
  [DuckDBTypeId.UHUGEINT, [() => new arrow.Uint64(), BigUint64Array, checkedBigInt(0n, UINT64_MAX, 'Uint64')]],
  [DuckDBTypeId.FLOAT, [() => new arrow.Float32(), Float32Array, identity]],
  [DuckDBTypeId.DOUBLE, [() => new arrow.Float64(), Float64Array, identity]],
  [DuckDBTypeId.DECIMAL, [() => new arrow.Float64(), Float64Array, (v) => v.toDouble()]],
  [DuckDBTypeId.DATE, [() => new arrow.DateDay(), Int32Array, (v) => v.days]],
  [DuckDBTypeId.TIMESTAMP_NS, [() => new arrow.TimestampNanosecond(), BigInt64Array, (v) => v.nanos]],
  [DuckDBTypeId.TIMESTAMP, [() => new arrow.TimestampMicrosecond(), BigInt64Array, (v) => v.micros]],
  [DuckDBTypeId.TIMESTAMP_MS, [() => new arrow.TimestampMillisecond(), BigInt64Array, (v) => v.millis]],
  [DuckDBTypeId.TIMESTAMP_S, [() => new arrow.TimestampSecond(), BigInt64Array, (v) => v.seconds]],
  [DuckDBTypeId.TIMESTAMP_TZ,
    [() => new arrow.Timestamp(arrow.TimeUnit.MICROSECOND, 'UTC'), BigInt64Array, (v) => v.micros]],
]);

// Validity bitmap, or undefined when every value is present.
function validity(values) {
  let nulls = 0;
  const bits = new Uint8Array((values.length + 7) >> 3);
  values.forEach((v, i) => {
    if (v === null) nulls++;
    else bits[i >> 3] |= 1 << (i & 7);
  });
  return { nullCount: nulls, nullBitmap: nulls > 0 ? bits : undefined };
}

function fixedWidthColumn(makeType, ArrayType, convert) {
  const type = makeType();
  const zero = ArrayType === BigInt64Array || ArrayType === BigUint64Array ? 0n : 0;
  return {
    type,
    build(values) {
      const data = new ArrayType(values.length);
      values.forEach((v, i) => { data[i] = v === null ? zero : convert(v); });
      return arrow.makeData({ type, length: values.length, data, ...validity(values) });
    },
  };
}

function boolColumn() {
  const type = new arrow.Bool();
  return {
    type,
    build(values) {
      const data = new Uint8Array((values.length + 7) >> 3);
      values.forEach((v, i) => { if (v === true) data[i >> 3] |= 1 << (i & 7); });
      return arrow.makeData({ type, length: values.length, data, ...validity(values) });
    },
  };
}

function encodeVariable(values, toBytes) {
  const offsets = new Int32Array(values.length + 1);
  const parts = values.map((v) => (v === null ? Buffer.alloc(0) : toBytes(v)));
  let end = 0;
  parts.forEach((part, i) => {
    end += part.length;
    if (end > 0x7fffffff) throw new Error('query result column too large for one batch');
    offsets[i + 1] = end;
  });
  return { valueOffsets: offsets, data: Buffer.concat(parts, end) };
}

function variableColumn(type, toBytes) {
  return {
    type,
    build(values) {
      return arrow.makeData({ type, length: values.length, ...encodeVariable(values, toBytes), ...validity(values) });
    },
  };
}

function dictionaryColumn(id) {
  const type = new arrow.Dictionary(new arrow.Utf8(), new arrow.Int32(), id);
  return {
    type,
    build(values) {
      const keys = new Map();
      const indices = new Int32Array(values.length);
      values.forEach((v, i) => {
        if (v === null) return;
        if (!keys.has(v)) keys.set(v, keys.size);
        indices[i] = keys.get(v);
      });
      const words = [...keys.keys()];
      const dictionary = arrow.makeVector(arrow.makeData({
        type: type.dictionary, length: words.length, nullCount: 0, ...encodeVariable(words, Buffer.from),
      }));
      return arrow.makeData({ type, length: values.length, data: indices, dictionary, ...validity(values) });
    },
  };
}

function columnFor(typeId, isTag, nextDictionaryId) {
  if (FIXED_WIDTH.has(typeId)) return fixedWidthColumn(...FIXED_WIDTH.get(typeId));
  if (typeId === DuckDBTypeId.BOOLEAN) return boolColumn();
  if (typeId === DuckDBTypeId.VARCHAR && isTag) return dictionaryColumn(nextDictionaryId());
  if (typeId === DuckDBTypeId.VARCHAR) return variableColumn(new arrow.Utf8(), Buffer.from);
  if (typeId === DuckDBTypeId.BLOB) return variableColumn(new arrow.Binary(), (v) => v.bytes);
  // Everything else (intervals, lists, UUIDs, ...) travels as its text form.
  return variableColumn(new arrow.Utf8(), (v) => Buffer.from(String(v)));
}

// The Arrow schema of a DuckDB result and a builder of one batch from
// per-column arrays of DuckDB values.
function resultLayout(result, tagColumns) {
  let dictionaries = 0;
  const columns = [];
  for (let i = 0; i < result.columnCount; i++) {
    const name = result.columnName(i);
    const column = columnFor(result.columnTypeId(i), tagColumns.has(name), () => dictionaries++);
    columns.push({ name, ...column });
  }
  const schema = new arrow.Schema(columns.map((c) => new arrow.Field(c.name, c.type, true)));
  const structType = new arrow.Struct(schema.fields);
  const build = (values, length) => new arrow.RecordBatch(schema, arrow.makeData({
    type: structType, length, nullCount: 0, children: columns.map((c, i) => c.build(values[i])),
  }));
  return { schema, build };
}

// Yields record batches of at most MAX_BATCH_ROWS rows until the result ends
// or isCancelled() turns true.
async function* recordBatches(result, layout, isCancelled = () => false) {
  const width = result.columnCount;
  let pending = Array.from({ length: width }, () => []);
  let rows = 0;
  while (!isCancelled()) {
    const chunk = await result.fetchChunk();
    if (!chunk || chunk.rowCount === 0) break;
    for (let i = 0; i < width; i++) pending[i] = pending[i].concat(chunk.getColumnValues(i));
    rows += chunk.rowCount;
    while (rows >= MAX_BATCH_ROWS) {
      yield layout.build(pending.map((col) => col.slice(0, MAX_BATCH_ROWS)), MAX_BATCH_ROWS);
      pending = pending.map((col) => col.slice(MAX_BATCH_ROWS));
      rows -= MAX_BATCH_ROWS;
    }
  }
  if (rows > 0 && !isCancelled()) yield layout.build(pending, rows);
}

module.exports = { resultLayout, recordBatches };
