// Record batches encoded by apache-arrow and cut into Flight messages: one
// { header, body } per IPC message, header being the flatbuffer without the
// continuation marker and length prefix.
import {
  Bool, Dictionary, Int32, Int64, RecordBatch, Table, TimestampNanosecond, Utf8, makeData, makeVector,
  tableToIPC, vectorFromArray, Field, Schema, Struct,
} from 'apache-arrow';
import { Message } from 'apache-arrow/fb/message';
import { MessageHeader } from 'apache-arrow/fb/message-header';
import { RecordBatch as FbRecordBatch } from 'apache-arrow/fb/record-batch';
import { DictionaryBatch as FbDictionaryBatch } from 'apache-arrow/fb/dictionary-batch';
import { FieldNode } from 'apache-arrow/fb/field-node';
import { Buffer as FbBuffer } from 'apache-arrow/fb/buffer';
import { BodyCompression } from 'apache-arrow/fb/body-compression';
import { BodyCompressionMethod } from 'apache-arrow/fb/body-compression-method';
import { CompressionType } from 'apache-arrow/fb/compression-type';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

// apache-arrow's own flatbuffers runtime, for building IPC messages by hand.
const flatbuffers = createRequire(fileURLToPath(import.meta.resolve('apache-arrow')))('flatbuffers');

// bodyLength of a flatbuffer Message (field 3 of the root table).
function bodyLength(meta) {
  const view = new DataView(meta.buffer, meta.byteOffset, meta.byteLength);
  const table = view.getUint32(0, true);
  const vtable = table - view.getInt32(table, true);
  const vtableSize = view.getUint16(vtable, true);
  const slot = 4 + 3 * 2;
  if (slot >= vtableSize) return 0;
  const offset = view.getUint16(vtable + slot, true);
  return offset === 0 ? 0 : Number(view.getBigInt64(table + offset, true));
}

// Splits an IPC stream into its messages up to the end-of-stream marker.
export function splitStream(bytes) {
  const buf = Buffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const messages = [];
  let pos = 0;
  while (pos + 8 <= buf.length) {
    if (buf.readUInt32LE(pos) !== 0xffffffff) throw new Error('expected a continuation marker');
    const length = buf.readInt32LE(pos + 4);
    pos += 8;
    if (length === 0) break;
    const header = buf.subarray(pos, pos + length);
    pos += length;
    const size = bodyLength(header);
    messages.push({ header: Buffer.from(header), body: Buffer.from(buf.subarray(pos, pos + size)) });
    pos += size;
  }
  return messages;
}

// The messages of several batches of one schema as a single Flight response:
// the schema once, then each batch with its dictionaries.
export function flightMessages(batches) {
  const out = [];
  batches.forEach((batch, i) => {
    const messages = splitStream(tableToIPC(new Table([batch]), 'stream'));
    out.push(...(i === 0 ? messages : messages.slice(1)));
  });
  return out;
}

// Rows `start` .. `start + rows - 1` of a small table: i (Int32), s (Utf8,
// "row <i>" followed by `pad` dots).
export function simpleBatch(start, rows, pad = 0) {
  const i = Int32Array.from({ length: rows }, (_, k) => start + k);
  const s = Array.from({ length: rows }, (_, k) => `row ${start + k}${'.'.repeat(pad)}`);
  return new Table({ i: vectorFromArray(i, new Int32()), s: vectorFromArray(s, new Utf8()) }).batches[0]
    ?? emptyBatch();
}

function emptyBatch() {
  const schema = new Schema([new Field('i', new Int32(), true), new Field('s', new Utf8(), true)]);
  const data = makeData({ type: new Struct(schema.fields), length: 0, nullCount: 0, children: [
    makeData({ type: new Int32(), length: 0 }), makeData({ type: new Utf8(), length: 0 }),
  ] });
  return new RecordBatch(schema, data);
}

// The benchmark's table: nanosecond time, two dictionary-encoded tags, two
// Float64, one Int64, one Boolean and one Utf8 column.
export function benchBatch(start, rows) {
  const time = new BigInt64Array(rows);
  const f1 = new Float64Array(rows);
  const f2 = new Float64Array(rows);
  const n = new BigInt64Array(rows);
  const ok = new Array(rows);
  const note = new Array(rows);
  const hostKeys = new Int32Array(rows);
  const regionKeys = new Int32Array(rows);
  for (let k = 0; k < rows; ++k) {
    const r = start + k;
    time[k] = 1700000000000000000n + BigInt(r) * 1000n;
    f1[k] = r * 0.5;
    f2[k] = Math.sqrt(r);
    n[k] = BigInt(r);
    ok[k] = r % 3 === 0;
    note[k] = `note ${r % 1000}`;
    hostKeys[k] = r % 16;
    regionKeys[k] = r % 4;
  }
  const hosts = vectorFromArray(Array.from({ length: 16 }, (_, k) => `host-${k}`), new Utf8());
  const regions = vectorFromArray(['eu-west', 'eu-east', 'us-west', 'us-east'], new Utf8());
  const dict = (id, keys, values) => makeVector(makeData({
    type: new Dictionary(new Utf8(), new Int32(), id), length: rows, data: keys, dictionary: values,
  }));
  return new Table({
    time: makeVector(makeData({ type: new TimestampNanosecond(), length: rows, data: time })),
    host: dict(0, hostKeys, hosts),
    region: dict(1, regionKeys, regions),
    usage: makeVector(f1),
    load: makeVector(f2),
    count: makeVector(makeData({ type: new Int64(), length: rows, data: n })),
    ok: vectorFromArray(ok, new Bool()),
    note: vectorFromArray(note, new Utf8()),
  }).batches[0];
}



// Messages framed back into one IPC stream, each body as given.
export function joinStream(messages) {
  const parts = [];
  for (const { header, body } of messages) {
    const padded = (header.length + 7) & ~7;
    const prefix = Buffer.alloc(8);
    prefix.writeUInt32LE(0xffffffff, 0);
    prefix.writeInt32LE(padded, 4);
    parts.push(prefix, header, Buffer.alloc(padded - header.length), body);
  }
  parts.push(Buffer.from([0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0]));
  return Buffer.concat(parts);
}

// A record batch (or dictionary batch) message rewritten in the compressed
// layout with LZ4_FRAME: every buffer gets the length prefix -1 ("stored
// uncompressed"), as writers do for buffers that would not shrink.
export function storedCompressed({ header, body }) {
  const { Builder, ByteBuffer } = flatbuffers;
  const message = Message.getRootAsMessage(new ByteBuffer(new Uint8Array(header)));
  const isDictionary = message.headerType() === MessageHeader.DictionaryBatch;
  const dictionary = isDictionary ? message.header(new FbDictionaryBatch()) : null;
  const batch = isDictionary ? dictionary.data(new FbRecordBatch()) : message.header(new FbRecordBatch());
  const pieces = [];
  const layout = [];
  let at = 0;
  for (let i = 0; i < batch.buffersLength(); i++) {
    const b = batch.buffers(i);
    const src = body.subarray(Number(b.offset()), Number(b.offset() + b.length()));
    const piece = src.length === 0 ? Buffer.alloc(0) : Buffer.concat([Buffer.alloc(8, 0xff), src]);
    layout.push([at, piece.length]);
    const padded = (piece.length + 7) & ~7;
    pieces.push(piece, Buffer.alloc(padded - piece.length));
    at += padded;
  }
  const fbb = new Builder(256);
  const compression = BodyCompression.createBodyCompression(fbb, CompressionType.LZ4_FRAME, BodyCompressionMethod.BUFFER);
  FbRecordBatch.startNodesVector(fbb, batch.nodesLength());
  for (let i = batch.nodesLength() - 1; i >= 0; i--) {
    const n = batch.nodes(i);
    FieldNode.createFieldNode(fbb, n.length(), n.nullCount());
  }
  const nodes = fbb.endVector();
  FbRecordBatch.startBuffersVector(fbb, layout.length);
  for (let i = layout.length - 1; i >= 0; i--) FbBuffer.createBuffer(fbb, BigInt(layout[i][0]), BigInt(layout[i][1]));
  const buffers = fbb.endVector();
  FbRecordBatch.startRecordBatch(fbb);
  FbRecordBatch.addLength(fbb, batch.length());
  FbRecordBatch.addNodes(fbb, nodes);
  FbRecordBatch.addBuffers(fbb, buffers);
  FbRecordBatch.addCompression(fbb, compression);
  let headerOffset = FbRecordBatch.endRecordBatch(fbb);
  if (isDictionary) {
    const data = headerOffset;
    FbDictionaryBatch.startDictionaryBatch(fbb);
    FbDictionaryBatch.addId(fbb, dictionary.id());
    FbDictionaryBatch.addData(fbb, data);
    FbDictionaryBatch.addIsDelta(fbb, dictionary.isDelta());
    headerOffset = FbDictionaryBatch.endDictionaryBatch(fbb);
  }
  const root = Message.createMessage(fbb, message.version(), message.headerType(), headerOffset, BigInt(at), 0);
  Message.finishMessageBuffer(fbb, root);
  return { header: Buffer.from(fbb.asUint8Array()), body: Buffer.concat(pieces) };
}

// 'Schema', 'DictionaryBatch' or 'RecordBatch': what a message's header holds.
export function messageKind(header) {
  const message = Message.getRootAsMessage(new flatbuffers.ByteBuffer(new Uint8Array(header)));
  return MessageHeader[message.headerType()];
}
