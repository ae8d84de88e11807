'use strict';
// Cuts Arrow IPC streams into FlightData messages: one message per IPC
// message, data_header holding the flatbuffer metadata (without the
// continuation marker and length) and data_body the body bytes.

const arrow = require('apache-arrow');

// Clients refuse gRPC messages over 4 MiB by default; batches whose messages
// would come near that are sent in smaller slices.
const MAX_MESSAGE_BYTES = 4 * 1024 * 1024 - 64 * 1024;

function splitIpcStream(bytes) {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const messages = [];
  let offset = 0;
  while (offset + 8 <= bytes.length) {
    const length = view.getInt32(offset + 4, true);
    if (view.getUint32(offset, true) !== 0xffffffff || length <= 0) break; // end-of-stream marker
    const header = bytes.subarray(offset + 8, offset + 8 + length);
    const message = arrow.Message.decode(header);
    const bodyStart = offset + 8 + length;
    const bodyEnd = bodyStart + Number(message.bodyLength);
    messages.push({ kind: message.headerType, data_header: header, data_body: bytes.subarray(bodyStart, bodyEnd) });
    offset = bodyEnd;
  }
  return messages;
}

const isSchema = (m) => m.kind === arrow.MessageHeader.Schema;
const size = (m) => m.data_header.length + m.data_body.length;

// The schema message that opens a response.
function schemaMessage(schema) {
  const bytes = arrow.RecordBatchStreamWriter.writeAll(new arrow.Table(schema)).toUint8Array(true);
  return splitIpcStream(bytes).filter(isSchema).map(strip);
}

// The dictionary and record batch messages of one batch. Each dictionary is
// sent whole before the batch that uses it, so that no delta dictionaries are
// needed.
function batchMessages(batch) {
  const bytes = arrow.RecordBatchStreamWriter.writeAll([batch]).toUint8Array(true);
  const messages = splitIpcStream(bytes).filter((m) => !isSchema(m));
  if (batch.numRows > 1 && messages.some((m) => size(m) > MAX_MESSAGE_BYTES)) {
    const half = Math.ceil(batch.numRows / 2);
    return [...batchMessages(batch.slice(0, half)), ...batchMessages(batch.slice(half))];
  }
  return messages.map(strip);
}

function strip({ data_header, data_body }) {
  return { data_header, data_body };
}

module.exports = { schemaMessage, batchMessages };
