'use strict';
// The two protobuf messages of Arrow Flight's DoGet, by hand: the Ticket
// that comes in (field 1, bytes) and the FlightData that goes out
// (data_header, field 2; data_body, field 1000), so that the server needs no
// .proto file and no protobuf library.

const DATA_HEADER_TAG = Buffer.from([(2 << 3) | 2]);
const DATA_BODY_TAG = Buffer.from([0xc2, 0x3e]); // (1000 << 3) | 2 as a varint

function varint(value) {
  const bytes = [];
  let rest = value;
  while (rest >= 0x80) {
    bytes.push((rest % 0x80) | 0x80);
    rest = Math.floor(rest / 0x80);
  }
  bytes.push(rest);
  return Buffer.from(bytes);
}

// Reads a varint at `pos`; returns [value, next position].
function readVarint(bytes, pos) {
  let value = 0;
  let scale = 1;
  for (let i = pos; i < bytes.length && i < pos + 10; i++) {
    value += (bytes[i] & 0x7f) * scale;
    if (bytes[i] < 0x80) return [value, i + 1];
    scale *= 0x80;
  }
  throw new Error('truncated varint');
}

// { data_header, data_body } -> the FlightData message. Both fields are
// written even when empty, which readers that take absent for missing expect.
function encodeFlightData({ data_header: header, data_body: body }) {
  return Buffer.concat([DATA_HEADER_TAG, varint(header.length), header, DATA_BODY_TAG, varint(body.length), body]);
}

// A Ticket message -> { ticket }; fields other than the ticket are skipped.
function decodeTicket(bytes) {
  let ticket = Buffer.alloc(0);
  let pos = 0;
  while (pos < bytes.length) {
    const [key, afterKey] = readVarint(bytes, pos);
    const wireType = key % 8;
    pos = afterKey;
    if (wireType === 0) {
      pos = readVarint(bytes, pos)[1];
    } else if (wireType === 1 || wireType === 5) {
      pos += wireType === 1 ? 8 : 4;
    } else if (wireType === 2) {
      const [length, start] = readVarint(bytes, pos);
      if (start + length > bytes.length) throw new Error('truncated field');
      if (key === (1 << 3) + 2) ticket = bytes.subarray(start, start + length);
      pos = start + length;
    } else {
      throw new Error(`unsupported wire type ${wireType}`);
    }
  }
  if (pos > bytes.length) throw new Error('truncated field');
  return { ticket };
}

const FLIGHT_SERVICE = {
  DoGet: {
    path: '/arrow.flight.protocol.FlightService/DoGet',
    requestStream: false,
    responseStream: true,
    requestDeserialize: decodeTicket,
    requestSerialize: () => { throw new Error('the server only receives tickets'); },
    responseSerialize: encodeFlightData,
    responseDeserialize: () => { throw new Error('the server only sends flight data'); },
  },
};

module.exports = { FLIGHT_SERVICE, encodeFlightData, decodeTicket };
