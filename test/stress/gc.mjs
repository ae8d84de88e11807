// Clients dropped while their writes and result streams are still open:
// the writes settle, the streams deliver every row, and afterwards the
// clients are collected. Streams dropped unread are collected too and the
// server sees their calls cancelled. Needs --expose-gc.
import { TestServer } from '../support/http-server.mjs';
import { FlightServer } from '../support/flight-server.mjs';
import { ombrix, scaled, check, report, settleAll, tally, drain, sleep } from '../support/stress.mjs';

const gc = async (rounds = 5) => {
  for (let i = 0; i < rounds; i++) {
    globalThis.gc();
    await sleep(10);
  }
};

const writeServer = await TestServer.start();
const flight = await FlightServer.start();
try {
  await writeServer.rule('slow', { status: 204, delayMs: 1000 });
  await flight.scenario('rows', { batches: [[0, 100], [100, 100]], dripMs: 30 });
  await flight.scenario('dropped', { batches: Array.from({ length: 200 }, (_, k) => [k * 10, 10]), dripMs: 5 });
  let collected = 0;
  let writersCollected = 0;
  const registry = new FinalizationRegistry((kind) => {
    collected++;
    if (kind === 'writer') writersCollected++;
  });
  const n = scaled(20, 2);
  let writes = [];
  let streams = [];
  (() => {
    for (let k = 0; k < n; k++) {
      const reader = new ombrix.OmbrixDbClient(flight.url, null, 'library');
      registry.register(reader, 'reader');
      streams.push(reader.query({ database: 'rows', query: 'q' }));
      reader.query({ database: 'dropped', query: 'q' });
    }
    // Opened after the queries, whose calls block this thread, so that the writes are surely still out.
    for (let k = 0; k < n; k++) {
      const writer = new ombrix.OmbrixDbClient(writeServer.url);
      registry.register(writer, 'writer');
      writes.push(...Array.from({ length: 10 }, () => writer.write(['m f=1'], 'slow')));
    }
  })();
  await gc();
  const early = writersCollected;
  const reads = await settleAll(streams.map((s) => drain(s)), 60000, 'streams of dropped clients');
  const counts = tally(await settleAll(writes, 60000, 'writes of dropped clients'));
  writes = streams = null;
  for (let i = 0; i < 100 && collected < 2 * n; i++) await gc(1);
  const cancelled = flight.events.filter((m) => m.type === 'cancelled' && m.database === 'dropped').length;
  check(counts.fulfilled === 10 * n, `writes ${JSON.stringify(counts)}`);
  check(reads.every((r) => !r.value.error && r.value.chunks === 200), 'a stream of a dropped client lost rows');
  check(early === 0, `${early} clients collected while their writes were open`);
  check(collected === 2 * n, `${collected} of ${2 * n} clients collected`);
  check(cancelled === n, `${cancelled} of ${n} dropped streams cancelled on the server`);
  report('gc', {
    clients: 2 * n, 'writers collected while writing': early, 'collected at the end': collected,
    'dropped streams cancelled': `${cancelled}/${n}`, writes: JSON.stringify(counts),
  });
} finally {
  await writeServer.stop();
  await flight.stop();
}
