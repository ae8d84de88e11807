// Compiled by the types test: each line marked @ts-expect-error must fail to compile.
import {
  OmbrixDbClient, Serializer, type Row, type WriteOptions, type OmbrixError, type OmbrixErrorCode, type QueryOptions,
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

// Typed rows: the row type is the caller's, without a cast.
interface Cpu {
  host: string;
  usage: number;
  time: bigint;
}

export async function typedRows(): Promise<number> {
  let total = 0;
  for await (const row of unsafe.query<Cpu>(payload)) total += row.usage;
  const stream = await library.queryAsync<Cpu>(payload, { responseTimeoutMs: 500, int64: 'bigint' });
  for await (const row of stream) total += Number(row.time);
  // @ts-expect-error a Cpu row has no such column
  for await (const row of unsafe.query<Cpu>(payload)) total += row.missing;
  return total;
}

// Arrays of rows per chunk, for the row serializers only.
export async function batches(signal: AbortSignal): Promise<number> {
  let rowsSeen = 0;
  for await (const rows of unsafe.query<Cpu>(payload, { chunk: 'batch', signal })) rowsSeen += rows[0].usage + rows.length;
  const arrays: ReadableStream<Row[]> = await library.queryAsync(payload, { chunk: 'batch', int64: 'string' });
  // @ts-expect-error arrays of rows, not rows
  const notRows: ReadableStream<Row> = library.query(payload, { chunk: 'batch' });
  // @ts-expect-error Raw gives one Buffer per batch: it takes no chunk: 'batch'
  raw.query(payload, { chunk: 'batch' });
  // @ts-expect-error chunk is 'row' or 'batch'
  unsafe.query(payload, { chunk: 'rows' });
  // @ts-expect-error int64 is 'auto', 'bigint' or 'string'
  unsafe.query(payload, { int64: 'number' });
  const sameRows: ReadableStream<Buffer> = raw.query(payload, { chunk: 'row', signal: null });
  const chosen: QueryOptions = { chunk: rowsSeen > 0 ? 'batch' : 'row' };
  const either: ReadableStream<Row | Row[]> = unsafe.query(payload, chosen);
  // @ts-expect-error with a chunk chosen at run time a chunk may be an array
  const onlyRows: ReadableStream<Row> = unsafe.query(payload, chosen);
  console.log(either.locked, onlyRows.locked);
  console.log(arrays.locked, notRows.locked, sameRows.locked);
  return rowsSeen;
}

export const byClient = new OmbrixDbClient('http://127.0.0.1:8181', null, null, { int64: 'string' });
