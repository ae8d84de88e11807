// A grpc-js Flight client for tests: runs DoGet with a JSON ticket and decodes
// the answer with apache-arrow, an Arrow implementation independent of ours.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import grpc from '@grpc/grpc-js';
import protoLoader from '@grpc/proto-loader';
import * as arrow from 'apache-arrow';

const here = path.dirname(fileURLToPath(import.meta.url));
const definition = protoLoader.loadSync(path.join(here, '..', '..', 'src', 'flight', 'flight.proto'), { keepCase: true });
const { FlightService } = grpc.loadPackageDefinition(definition).arrow.flight.protocol;

export function flightClient(url) {
  return new FlightService(new URL(url).host, grpc.credentials.createInsecure());
}

export function sqlTicket(database, sql, params) {
  return { database, ...(params ? { params } : {}), query_type: 'sql', sql_query: sql };
}

// Resolves to the FlightData messages of one DoGet; rejects with the gRPC error.
export function doGet(client, ticket, { token, timeoutMs = 10000 } = {}) {
  const metadata = new grpc.Metadata();
  if (token !== undefined) metadata.set('authorization', `Bearer ${token}`);
  const bytes = Buffer.from(typeof ticket === 'string' ? ticket : JSON.stringify(ticket));
  return new Promise((resolve, reject) => {
    const call = client.DoGet({ ticket: bytes }, metadata, { deadline: Date.now() + timeoutMs });
    const messages = [];
    call.on('data', (m) => messages.push(m));
    call.on('error', reject);
    call.on('end', () => resolve(messages));
  });
}

// Rebuilds the IPC stream from the messages (continuation marker, metadata
// length, metadata, body) and reads it.
export function decode(messages) {
  const parts = [];
  for (const { data_header: header, data_body: body } of messages) {
    const prefix = Buffer.alloc(8);
    prefix.writeUInt32LE(0xffffffff, 0);
    prefix.writeInt32LE(header.length, 4);
    parts.push(prefix, header, body);
  }
  parts.push(Buffer.from([0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0]));
  const reader = arrow.RecordBatchReader.from(Buffer.concat(parts)).open();
  const { schema } = reader;
  const batches = [...reader];
  return { schema, batches, table: new arrow.Table(schema, batches) };
}

export function messageKinds(messages) {
  return messages.map((m) => arrow.MessageHeader[arrow.Message.decode(m.data_header).headerType]);
}

export async function query(client, ticket, options) {
  return decode(await doGet(client, ticket, options));
}

// Raw column values: BigInts stay exact and timestamps stay in their unit.
export function columnValues(table, name) {
  const values = [];
  for (const data of table.getChild(name).data) {
    const vector = arrow.makeVector(data);
    for (let i = 0; i < data.length; i++) {
      if (!data.getValid(i)) values.push(null);
      else if (arrow.DataType.isTimestamp(data.type)) values.push(data.values[data.offset + i]);
      else values.push(vector.get(i));
    }
  }
  return values;
}

export { grpc, arrow };
