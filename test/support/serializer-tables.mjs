// Record batches of chosen column types, encoded by apache-arrow, and the
// rows that a query of them gives with a serializer.
import {
  Decimal, Field, RecordBatch, RecordBatchStreamWriter, Schema, Struct, Utf8View, makeData, vectorFromArray,
} from 'apache-arrow';

// Column data from JavaScript values by apache-arrow's builders.
export const col = (values, type) => vectorFromArray(values, type).data[0];

// A validity bitmap from the values (null and undefined are absent).
function bitmap(values) {
  const bits = new Uint8Array(Math.ceil(values.length / 8));
  values.forEach((v, i) => { if (v != null) bits[i >> 3] |= 1 << (i & 7); });
  return bits;
}

// Fixed-width data straight from a typed array (BigInt64Array for 64-bit
// times), nulls where `values` has null.
export function raw(type, values, ArrayType) {
  const data = ArrayType.from(values, (v) => v ?? (ArrayType === BigInt64Array || ArrayType === BigUint64Array ? 0n : 0));
  const nullCount = values.filter((v) => v == null).length;
  return makeData({ type, length: values.length, nullCount, nullBitmap: nullCount ? bitmap(values) : undefined, data });
}

// Utf8View data: values up to 12 bytes inline, longer ones in one data buffer.
export function utf8View(values) {
  const views = new Uint8Array(values.length * 16);
  const dv = new DataView(views.buffer);
  const chunks = [];
  let offset = 0;
  values.forEach((v, i) => {
    if (v == null) return;
    const bytes = Buffer.from(v, 'utf8');
    dv.setInt32(i * 16, bytes.length, true);
    if (bytes.length <= 12) {
      views.set(bytes, i * 16 + 4);
    } else {
      views.set(bytes.subarray(0, 4), i * 16 + 4);
      dv.setInt32(i * 16 + 8, 0, true);
      dv.setInt32(i * 16 + 12, offset, true);
      chunks.push(bytes);
      offset += bytes.length;
    }
  });
  const nullCount = values.filter((v) => v == null).length;
  return makeData({
    type: new Utf8View(), length: values.length, nullCount, nullBitmap: nullCount ? bitmap(values) : undefined,
    views, variadicBuffers: [Buffer.concat(chunks)],
  });
}

// apache-arrow cannot write two fields of one name: write the stream with a
// stand-in name of the same byte length, then rename it in the schema message.
export function renameField(stream, from, to) {
  const [a, b] = [Buffer.from(from), Buffer.from(to)];
  if (a.length !== b.length) throw new Error('names must have the same byte length');
  const out = Buffer.from(stream);
  const metadataEnd = 8 + out.readInt32LE(4);
  for (let at = out.indexOf(a, 8); at >= 0 && at < metadataEnd; at = out.indexOf(a, at + a.length)) b.copy(out, at);
  return out;
}

// One IPC stream holding one batch of the columns [[name, data], ...].
export function ipcStream(columns, length = columns[0]?.[1].length ?? 0) {
  const fields = columns.map(([name, data]) => new Field(name, data.type, true));
  const schema = new Schema(fields);
  const children = columns.map(([, data]) => data);
  const data = makeData({ type: new Struct(fields), length, nullCount: 0, children });
  return Buffer.from(RecordBatchStreamWriter.writeAll([new RecordBatch(schema, data)]).toUint8Array(true));
}

let scenarios = 0;

// The chunks of a query whose response carries the batches of the streams
// (all of one schema), read with the serializer; { chunks, error }. The
// client's options and the query's are passed on.
export async function queryChunks(server, OmbrixDbClient, serializer, streams, { client: clientOptions, query } = {}) {
  const name = await server.scenario(`serializer-${++scenarios}`, {
    ipcStreams: streams.map((s) => s.toString('base64')),
  });
  const client = new OmbrixDbClient(server.url, undefined, serializer, clientOptions);
  const chunks = [];
  try {
    for await (const chunk of client.query({ database: name, query: 'q' }, query)) chunks.push(chunk);
  } catch (error) {
    return { chunks, error };
  } finally {
    await client.close();
  }
  return { chunks, error: undefined };
}



// Decimal data of the scale from unscaled BigInt values (two's complement,
// little-endian 32-bit words).
export function decimal(scale, values, bitWidth = 128) {
  const words = bitWidth / 32;
  const data = new Uint32Array(values.length * words);
  values.forEach((v, i) => {
    let u = BigInt.asUintN(bitWidth, v ?? 0n);
    for (let w = 0; w < words; w++, u >>= 32n) data[i * words + w] = Number(u & 0xffffffffn);
  });
  const nullCount = values.filter((v) => v == null).length;
  return makeData({
    type: new Decimal(scale, 38, bitWidth), length: values.length, nullCount,
    nullBitmap: nullCount ? bitmap(values) : undefined, data,
  });
}
