// IPC streams that a hostile server could send: compressed record batches whose buffers
// claim far more than they carry, and long runs of delta dictionaries. The metadata is
// encoded by apache-arrow; the bodies are laid out here.
import {
  Dictionary, Field, Int32, Int64, RecordBatchStreamWriter, Schema, Table, Utf8, vectorFromArray,
} from 'apache-arrow';
import {
  BodyCompression, BufferRegion, DictionaryBatch, FieldNode, Message, RecordBatch,
} from 'apache-arrow/ipc/metadata/message';
import { CompressionType } from 'apache-arrow/fb/compression-type';
import { splitStream } from './flight-fixtures.mjs';

const pad8 = (n) => (n + 7) & ~7;

// A ZSTD frame of RLE blocks that decompresses to `bytes` zero bytes: 4 bytes of frame per
// 128 KiB of output, so 2 GiB take 64 KiB.
export function zstdZeros(bytes) {
  const block = 128 * 1024;
  const blocks = Math.ceil(bytes / block);
  const out = Buffer.alloc(6 + blocks * 4);
  out.writeUInt32LE(0xfd2fb528, 0);
  out[4] = 0; // frame header: no content size, no checksum, a window descriptor follows
  out[5] = 7 << 3; // window of 2^(10 + 7) bytes: one block
  for (let k = 0; k < blocks; k++) {
    const size = Math.min(block, bytes - k * block);
    const last = k === blocks - 1 ? 1 : 0;
    out.writeUIntLE(last | (1 << 1) | (size * 8), 6 + k * 4, 3); // an RLE block: `size` copies
    out[6 + k * 4 + 3] = 0; // of this byte
  }
  return out;
}

function frame(metadata, body = Buffer.alloc(0)) {
  const meta = Buffer.alloc(pad8(metadata.length));
  Buffer.from(metadata).copy(meta);
  const prefix = Buffer.alloc(8);
  prefix.writeUInt32LE(0xffffffff, 0);
  prefix.writeInt32LE(meta.length, 4);
  return Buffer.concat([prefix, meta, body]);
}

const endOfStream = () => Buffer.from([0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0]);

function schemaMessage(fields) {
  const stream = RecordBatchStreamWriter.writeAll(new Table(new Schema(fields))).toUint8Array(true);
  const [schema] = splitStream(stream);
  return frame(schema.header);
}

// One schema of `columns` Int64 columns and one ZSTD-compressed batch of `rows` rows whose
// values buffers each declare `claim` bytes and hold a frame that really decompresses to
// `frameBytes`. With `shared`, every values buffer points at the same bytes of the body.
export function compressionBomb({ columns, rows, claim, frameBytes, shared = false }) {
  const fields = Array.from({ length: columns }, (_, i) => new Field(`c${i}`, new Int64(), false));
  const payload = Buffer.concat([Buffer.alloc(8), zstdZeros(frameBytes)]);
  payload.writeBigInt64LE(BigInt(claim), 0);
  const chunks = [];
  const buffers = [];
  let offset = 0;
  for (let i = 0; i < columns; i++) {
    buffers.push(new BufferRegion(offset, 0)); // no validity: no nulls
    if (shared && i > 0) {
      buffers.push(new BufferRegion(0, payload.length));
      continue;
    }
    buffers.push(new BufferRegion(offset, payload.length));
    const padded = Buffer.alloc(pad8(payload.length));
    payload.copy(padded);
    chunks.push(padded);
    offset += padded.length;
  }
  const body = Buffer.concat(chunks);
  const nodes = fields.map(() => new FieldNode(rows, 0));
  const batch = new RecordBatch(rows, nodes, buffers, new BodyCompression(CompressionType.ZSTD));
  return Buffer.concat([schemaMessage(fields), frame(Message.encode(Message.from(batch, body.length)), body),
    endOfStream()]);
}

// A Utf8 dictionary column `host` (Int32 keys) sent as a first dictionary and then
// `deltas` delta batches of `entries` texts of `width` bytes each, each followed by a
// record batch of one row that selects the newest entry. Entry k reads "<k>:" padded with
// dots to its width.
export function deltaDictionaryStream({ deltas, entries, width }) {
  const type = new Dictionary(new Utf8(), new Int32(), 0);
  const fields = [new Field('host', type, true)];
  const parts = [schemaMessage(fields)];
  const text = (k) => `${k}:`.padEnd(width, '.');
  for (let d = 0; d <= deltas; d++) {
    const values = vectorFromArray(Array.from({ length: entries }, (_, i) => text(d * entries + i)), new Utf8());
    const data = values.data[0];
    const offsets = Buffer.from(data.valueOffsets.buffer, data.valueOffsets.byteOffset, data.valueOffsets.byteLength);
    const bytes = Buffer.from(data.values.buffer, data.values.byteOffset, data.values.byteLength);
    const body = Buffer.concat([Buffer.alloc(pad8(offsets.length)), Buffer.alloc(pad8(bytes.length))]);
    offsets.copy(body, 0);
    bytes.copy(body, pad8(offsets.length));
    const regions = [new BufferRegion(0, 0), new BufferRegion(0, offsets.length),
      new BufferRegion(pad8(offsets.length), bytes.length)];
    const dictionary = new DictionaryBatch(new RecordBatch(entries, [new FieldNode(entries, 0)], regions, null),
      0, d > 0);
    parts.push(frame(Message.encode(Message.from(dictionary, body.length)), body));
    const key = Buffer.alloc(8);
    key.writeInt32LE((d + 1) * entries - 1, 0);
    const batch = new RecordBatch(1, [new FieldNode(1, 0)], [new BufferRegion(0, 0), new BufferRegion(0, 4)], null);
    parts.push(frame(Message.encode(Message.from(batch, key.length)), key));
  }
  parts.push(endOfStream());
  return { stream: Buffer.concat(parts), last: (d) => text((d + 1) * entries - 1) };
}
