// Compiled by the types test: each line marked @ts-expect-error must fail to compile.
import {
  OmbrixDbClient, Serializer, type Row, type WriteOptions, type OmbrixError, type OmbrixErrorCode,
} from 'ombrixdb-client';

const payload = { database: 'db', query: 'SELECT 1' };

const raw = new OmbrixDbClient('http://127.0.0.1:8181', 'token', Serializer.Raw);
export const buffers: ReadableStream<Buffer> = raw.query(payload);
// @ts-expect-error a Raw stream holds Buffers, not rows
export const rawRows: ReadableStream<Row> = raw.query(payload);

const library = new OmbrixDbClient('http://127.0.0.1:8181', 'token', Serializer.Library);
export const rows: ReadableStream<Row> = library.query(payload);
// @ts-expect-error a Library stream holds rows
export const libraryBuffers: ReadableStream<Buffer> = library.query(payload);

const unsafe = new OmbrixDbClient('http://127.0.0.1:8181');
export const unsafeRows: ReadableStream<Row> = unsafe.query(payload);

export async function firstBatchSize(): Promise<number> {
  for await (const buffer of raw.query(payload)) return buffer.byteLength;
  return 0;
}

// @ts-expect-error the precision is an object with type and field0
export const plainPrecision: WriteOptions = { gzip: false, precision: 'ms' };

export function codeOf(e: OmbrixError): OmbrixErrorCode {
  // @ts-expect-error not a code the module reports
  const wrong: OmbrixErrorCode = 'Nope';
  return wrong && e.code;
}
