// Compiled by the types test: a program using the whole public API.
import {
  OmbrixDbClient, Point, PointValues, PointFieldType, QueryType, Serializer, TimeUnitV2, TimeUnitV3,
  type WriteOptions, type QueryPayload, type OmbrixError, type WriteError, type BatchWriter, type BatchWriteError,
  type FlightOptions, type QueryError, type WriteTraceContext, type QueryTraceContext,
} from 'ombrixdb-client';
import diagnostics from 'node:diagnostics_channel';

async function main(): Promise<void> {
  const client = new OmbrixDbClient('http://127.0.0.1:8181', 'token', Serializer.Library, { keepAliveInterval: 10 });
  const point = new Point('cpu');
  point.setTag('host', 'a');
  point.setFloatField('usage', 0.5);
  point.setIntField('n', 3);
  point.setUintegerField('big', 18446744073709551615n);
  point.setBooleanField('ok', true);
  point.setStringField('msg', 'hi');
  point.timestamp = 1700000000000000000n;
  const line: string | null = point.toLineProtocol(TimeUnitV2.Nanosecond, { dc: 'x' });
  const stamp: number | bigint | null = point.timestamp;

  const values = PointValues.fromMeasurement('mem');
  values.setField('free', 1, PointFieldType.Float);
  values.setTimestamp(5);
  const kind: PointFieldType | null = values.getFieldType('free');

  const options: WriteOptions = { gzip: true, noSync: false, precision: { type: 'V3', field0: TimeUnitV3.Second } };
  await client.write(line ? [line] : [], 'db', options, 'org');
  const controller = new AbortController();
  await client.write(['raw f=1', point], 'db', {
    gzip: false, defaultTags: { dc: 'x' }, retry: { maxRetries: 3, maxDelayMs: 5000 }, signal: controller.signal,
  }).catch((e: WriteError) => console.error(e.attempts, e.status, e.cause?.status));
  diagnostics.tracingChannel('ombrixdb-client:write').subscribe({
    start: (context) => console.log((context as WriteTraceContext).bytes),
    end() {}, asyncStart() {}, asyncEnd() {}, error() {},
  });
  diagnostics.channel('tracing:ombrixdb-client:query:asyncEnd').subscribe((context) => console.log((context as QueryTraceContext).rows));
  const writer: BatchWriter = client.batchWriter('db', {
    batchLines: 1000, flushIntervalMs: 500, gzip: true, org: 'org',
    onError: (error: OmbrixError, lines: string[]) => console.error(error.code, lines.length),
  });
  await writer.write(point, 'raw f=2', ['raw f=3', point]);
  await writer.flush().catch((e: BatchWriteError) => console.error(e.lines.length));
  await writer.close();

  const payload: QueryPayload = { database: 'db', query: 'SELECT 1', type: QueryType.Sql, params: { a: 'b' } };
  const secure: FlightOptions = {
    tls: { ca: 'PEM', cert: Buffer.from('PEM'), key: 'PEM' }, connectTimeoutMs: 500, responseTimeoutMs: 1000, writeIdleTimeoutMs: 2000,
  };
  const connected: OmbrixDbClient = await OmbrixDbClient.connect('https://127.0.0.1:8181', null, null, secure);
  const stream = await connected.queryAsync(payload, { responseTimeoutMs: 500 })
    .catch((e: QueryError) => { throw new Error(`${e.grpcStatus} ${e.grpcCode}`); });
  await client.write([], 'db', { gzip: false, writeIdleTimeoutMs: 1000 });
  console.log(stream.locked);
  const reader = client.query(payload).getReader();
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (Buffer.isBuffer(value)) console.log(value.length);
    else console.log(value, stamp, kind);
  }
  await client.close();
}

main().catch((e: OmbrixError) => console.error(e.code, e.message, e.cause));
