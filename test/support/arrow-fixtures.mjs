// Record batches built with apache-arrow, an implementation no one here wrote, and the
// canonical JSON form in which test/tools/arrow_dump prints values.
import * as A from 'apache-arrow';

const mk = (type, fields) => A.makeVector(A.makeData({ type, ...fields }));
const bitmap = (valid) => {
  const bits = new Uint8Array(Math.ceil(valid.length / 8));
  valid.forEach((v, i) => { if (v) bits[i >> 3] |= 1 << (i & 7); });
  return bits;
};
const nulls = (valid) => ({ nullBitmap: bitmap(valid), nullCount: valid.filter((v) => !v).length });

export function primitiveTable() {
  const valid = [true, false, true, true];
  const ts = new BigInt64Array([1700000000000000000n, 0n, -1n, 9223372036854775807n]);
  return new A.Table({
    i8: A.vectorFromArray([-128, null, 127, 0], new A.Int8()),
    i16: A.vectorFromArray([-32768, 1, null, 32767], new A.Int16()),
    i32: A.vectorFromArray([-2147483648, 2, 3, null], new A.Int32()),
    i64: mk(new A.Int64(), { length: 4, data: new BigInt64Array([-9223372036854775808n, 9007199254740993n, 0n, 5n]), ...nulls(valid) }),
    u8: A.vectorFromArray([255, 0, null, 1], new A.Uint8()),
    u16: A.vectorFromArray([65535, 0, 1, null], new A.Uint16()),
    u32: A.vectorFromArray([4294967295, null, 0, 1], new A.Uint32()),
    u64: mk(new A.Uint64(), { length: 4, data: new BigUint64Array([18446744073709551615n, 0n, 1n, 2n]), ...nulls(valid) }),
    f16: mk(new A.Float16(), { length: 4, data: new Uint16Array([0x3c00, 0xc000, 0x0001, 0x7bff]), ...nulls(valid) }),
    f32: A.vectorFromArray([1.5, null, -0.25, 3.4028234663852886e38], new A.Float32()),
    f64: A.vectorFromArray([Math.PI, -1e-300, null, 0], new A.Float64()),
    bool: A.vectorFromArray([true, false, null, true], new A.Bool()),
    text: A.vectorFromArray(['ombrix', '', null, 'naïve "q" \\ é'], new A.Utf8()),
    large_text: A.vectorFromArray(['a', null, 'bcd', ''], new A.LargeUtf8()),
    bin: A.vectorFromArray([new Uint8Array([0, 255]), null, new Uint8Array([]), new Uint8Array([7])], new A.Binary()),
    fsb: mk(new A.FixedSizeBinary(3), { length: 4, data: new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]), ...nulls(valid) }),
    date32: mk(new A.DateDay(), { length: 4, data: new Int32Array([19700, -1, 0, 1]), ...nulls(valid) }),
    date64: mk(new A.DateMillisecond(), { length: 4, data: new BigInt64Array([1700000000000n, 0n, -86400000n, 1n]), ...nulls(valid) }),
    ts_ns_utc: mk(new A.TimestampNanosecond('UTC'), { length: 4, data: ts, ...nulls(valid) }),
    ts_ms: mk(new A.TimestampMillisecond(), { length: 4, data: new BigInt64Array([1700000000000n, 1n, 2n, 3n]) }),
    ts_s_tz: mk(new A.TimestampSecond('Europe/Paris'), { length: 4, data: new BigInt64Array([1n, 2n, 3n, 4n]) }),
    time32_ms: mk(new A.TimeMillisecond(), { length: 4, data: new Int32Array([1000, 0, 86399999, 5]), ...nulls(valid) }),
    time64_ns: mk(new A.TimeNanosecond(), { length: 4, data: new BigInt64Array([5n, 86399999999999n, 0n, 1n]) }),
    dur_us: mk(new A.Duration(A.TimeUnit.MICROSECOND), { length: 4, data: new BigInt64Array([-5n, 0n, 5n, 6n]), ...nulls(valid) }),
    dec: mk(new A.Decimal(2, 10, 128), {
      length: 4,
      data: new Uint32Array([12345, 0, 0, 0, 0xffffffff, 0xffffffff, 0xffffffff, 0xffffffff, 0, 0, 0, 0, 1, 0, 0, 1]),
      ...nulls([true, true, false, true]),
    }),
    nothing: mk(new A.Null(), { length: 4, nullCount: 4 }),
  });
}

export function expectedPrimitive() {
  return {
    i8: [-128, null, 127, 0],
    i16: [-32768, 1, null, 32767],
    i32: [-2147483648, 2, 3, null],
    i64: ['-9223372036854775808', null, '0', '5'],
    u8: [255, 0, null, 1],
    u16: [65535, 0, 1, null],
    u32: [4294967295, null, 0, 1],
    u64: ['18446744073709551615', null, '1', '2'],
    f16: [1, null, 5.9604644775390625e-8, 65504],
    f32: [1.5, null, -0.25, 3.4028234663852886e38],
    f64: [Math.PI, -1e-300, null, 0],
    bool: [true, false, null, true],
    text: ['ombrix', '', null, 'naïve "q" \\ é'],
    large_text: ['a', null, 'bcd', ''],
    bin: ['00ff', null, '', '07'],
    fsb: ['010203', null, '070809', '0a0b0c'],
    date32: [19700, null, 0, 1],
    date64: ['1700000000000', null, '-86400000', '1'],
    ts_ns_utc: ['1700000000000000000', null, '-1', '9223372036854775807'],
    ts_ms: ['1700000000000', '1', '2', '3'],
    ts_s_tz: ['1', '2', '3', '4'],
    time32_ms: [1000, null, 86399999, 5],
    time64_ns: ['5', '86399999999999', '0', '1'],
    dur_us: ['-5', null, '5', '6'],
    dec: ['12345', '-1', null, String((1n << 96n) + 1n)],
    nothing: [null, null, null, null],
  };
}

export function nestedTable() {
  const ints = A.vectorFromArray([1, null, 3, 4, 5, 6], new A.Int32());
  const list = mk(new A.List(new A.Field('item', new A.Int32(), true)), {
    length: 4, valueOffsets: new Int32Array([0, 2, 2, 3, 6]), child: ints.data[0], ...nulls([true, false, true, true]),
  });
  const largeList = mk(new A.LargeList(new A.Field('item', new A.Int32(), true)), {
    length: 4, valueOffsets: new BigInt64Array([0n, 1n, 3n, 3n, 6n]), child: ints.data[0],
  });
  const floats = A.vectorFromArray([1.5, 2.5, null, 4.5, 5.5, 6.5, 7.5, 8.5], new A.Float64());
  const fixed = mk(new A.FixedSizeList(2, new A.Field('v', new A.Float64(), true)), {
    length: 4, child: floats.data[0], ...nulls([true, true, false, true]),
  });
  const a = A.vectorFromArray([10, 20, null, 40], new A.Int32());
  const b = A.vectorFromArray(['x', null, 'z', 'w'], new A.Utf8());
  const struct = mk(new A.Struct([new A.Field('a', new A.Int32(), true), new A.Field('b', new A.Utf8(), true)]), {
    length: 4, children: [a.data[0], b.data[0]], ...nulls([true, true, true, false]),
  });
  const keys = A.vectorFromArray(['k1', 'k2', 'k3'], new A.Utf8());
  const vals = A.vectorFromArray([1, null, 3], new A.Int32());
  const entries = A.makeData({
    type: new A.Struct([new A.Field('key', new A.Utf8(), false), new A.Field('value', new A.Int32(), true)]),
    length: 3, children: [keys.data[0], vals.data[0]],
  });
  const map = mk(new A.Map_(new A.Field('entries', entries.type, false)), {
    length: 4, valueOffsets: new Int32Array([0, 2, 2, 3, 3]), child: entries, ...nulls([true, true, true, false]),
  });
  const dict = A.vectorFromArray(['cpu', 'mem', null, 'cpu'], new A.Dictionary(new A.Utf8(), new A.Int32()));
  const tag = A.vectorFromArray(['eu', 'us', 'eu', 'eu'], new A.Dictionary(new A.Utf8(), new A.Int8()));
  return new A.Table({ list, large_list: largeList, fixed, struct, map, dict, tag });
}

export function expectedNested() {
  return {
    list: [[1, null], null, [3], [4, 5, 6]],
    large_list: [[1], [null, 3], [], [4, 5, 6]],
    fixed: [[1.5, 2.5], [null, 4.5], null, [7.5, 8.5]],
    struct: [{ a: 10, b: 'x' }, { a: 20, b: null }, { a: null, b: 'z' }, null],
    map: [[{ key: 'k1', value: 1 }, { key: 'k2', value: null }], [], [{ key: 'k3', value: 3 }], null],
    dict: ['cpu', 'mem', null, 'cpu'],
    tag: ['eu', 'us', 'eu', 'eu'],
  };
}

export function viewsAndUnionsTable() {
  const ints = A.vectorFromArray([1, null, 3], new A.Int32());
  const texts = A.vectorFromArray(['a', 'b', null], new A.Utf8());
  const members = [new A.Field('i', new A.Int32(), true), new A.Field('s', new A.Utf8(), true)];
  const sparse = mk(new A.SparseUnion([5, 9], members), {
    length: 3, typeIds: new Int8Array([5, 9, 9]), children: [ints.data[0], texts.data[0]],
  });
  const dense = mk(new A.DenseUnion([0, 1], members), {
    length: 3, typeIds: new Int8Array([1, 0, 0]), valueOffsets: new Int32Array([0, 2, 0]),
    children: [ints.data[0], texts.data[0]],
  });
  return new A.Table({
    view: A.vectorFromArray(['short', null, 'a string longer than twelve bytes'], new A.Utf8View()),
    bin_view: A.vectorFromArray([new Uint8Array([1, 2]), null, new Uint8Array(20).fill(7)], new A.BinaryView()),
    large_bin: A.vectorFromArray([new Uint8Array([1, 2]), null, new Uint8Array([])], new A.LargeBinary()),
    interval: mk(new A.IntervalDayTime(), { length: 3, data: new Int32Array([1, 2, 3, 4, -5, 6]) }),
    sparse,
    dense,
  });
}

export function expectedViewsAndUnions() {
  return {
    view: ['short', null, 'a string longer than twelve bytes'],
    bin_view: ['0102', null, '07'.repeat(20)],
    large_bin: ['0102', null, ''],
    interval: [[1, 2], [3, 4], [-5, 6]],
    sparse: [1, 'b', null],
    dense: ['a', 3, 1],
  };
}

// A typical time-series batch: time, two tags, two float fields, a counter, a flag, a note.
export function seriesTable(rows, seed = 1) {
  let x = seed;
  const rand = () => ((x = (x * 1103515245 + 12345) % 2147483648) / 2147483648);
  const hosts = ['alpha', 'beta', 'gamma'];
  const regions = ['eu-west', 'us-east'];
  const time = new BigInt64Array(rows);
  for (let i = 0; i < rows; i++) time[i] = 1700000000000000000n + BigInt(i) * 1000n;
  return new A.Table({
    time: mk(new A.TimestampNanosecond('UTC'), { length: rows, data: time }),
    host: A.vectorFromArray(Array.from({ length: rows }, (_, i) => hosts[i % 3]), new A.Dictionary(new A.Utf8(), new A.Int32())),
    region: A.vectorFromArray(Array.from({ length: rows }, (_, i) => (i % 7 === 3 ? null : regions[i % 2])), new A.Dictionary(new A.Utf8(), new A.Int32())),
    usage: A.vectorFromArray(Array.from({ length: rows }, () => rand() * 100), new A.Float64()),
    load: A.vectorFromArray(Array.from({ length: rows }, (_, i) => (i % 5 === 0 ? null : rand())), new A.Float64()),
    count: mk(new A.Int64(), { length: rows, data: BigInt64Array.from({ length: rows }, (_, i) => BigInt(i) * 3n - 7n) }),
    ok: A.vectorFromArray(Array.from({ length: rows }, (_, i) => (i % 11 === 0 ? null : i % 3 === 0)), new A.Bool()),
    note: A.vectorFromArray(Array.from({ length: rows }, (_, i) => (i % 4 === 0 ? null : `n${i}`)), new A.Utf8()),
  });
}

// apache-arrow's own reading of a column, in arrow_dump's canonical form.
export function canonicalColumn(vector) {
  const out = [];
  for (let i = 0; i < vector.length; i++) out.push(canonicalValue(vector.type, vector.get(i), vector, i));
  return out;
}

function rawInt64(vector, i) {
  let k = i;
  for (const data of vector.data) {
    if (k < data.length) return data.values[k];  // apache-arrow slices value buffers with the data
    k -= data.length;
  }
  throw new Error('index out of range');
}

function canonicalValue(type, value, vector, i) {
  if (value === null || value === undefined) return null;
  const id = type.typeId;
  const T = A.Type;
  // get() turns 64-bit times into lossy milliseconds; read the stored integer instead.
  if (vector && (id === T.Timestamp || (id === T.Date && type.unit === A.DateUnit.MILLISECOND))) {
    return String(rawInt64(vector, i));
  }
  if (id === T.Date) return Math.round(value / 86400000);
  if (typeof value === 'bigint') return String(value);
  if (id === T.Decimal) {
    const w = value;
    let n = 0n;
    for (let k = w.length - 1; k >= 0; k--) n = (n << 32n) | BigInt(w[k]);
    if (n >= 1n << 127n) n -= 1n << 128n;
    return String(n);
  }
  if ([T.Binary, T.LargeBinary, T.FixedSizeBinary, T.BinaryView].includes(id)) return Buffer.from(value).toString('hex');
  if (id === T.Interval) return Array.from(value);
  if (id === T.Union) {
    const k = type.typeIds.indexOf(vector.data[0].typeIds[i]);
    return canonicalValue(type.children[k].type, value);
  }
  if (id === T.List || id === T.LargeList || id === T.FixedSizeList) {
    const child = type.children[0].type;
    return Array.from({ length: value.length }, (_, k) => canonicalValue(child, value.get(k), value, k));
  }
  if (id === T.Struct) {
    const o = {};
    for (const f of type.children) o[f.name] = canonicalValue(f.type, value[f.name]);
    return o;
  }
  if (id === T.Map) {
    const [kf, vf] = type.children[0].type.children;
    return [...value].map(([k, v]) => ({ [kf.name]: canonicalValue(kf.type, k), [vf.name]: canonicalValue(vf.type, v) }));
  }
  if (id === T.Dictionary) return canonicalValue(type.dictionary, value);
  return value;
}
