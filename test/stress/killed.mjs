// The server dies in the middle of a query and of writes: the streams error
// with GenericFailure after the rows they already had, the writes reject
// "Cancelled" with an empty message, and nothing stays pending.
import { TestServer } from '../support/http-server.mjs';
import { FlightServer } from '../support/flight-server.mjs';
import { ombrix, scaled, check, report, settleAll, tally, drain, sleep } from '../support/stress.mjs';

const kill = async (server) => {
  const exited = new Promise((resolve) => server.child.once('exit', resolve));
  server.child.kill('SIGKILL');
  await exited;
};

async function queryKilled() {
  const flight = await FlightServer.start();
  await flight.scenario('drip', { batches: Array.from({ length: 50 }, (_, k) => [k * 10, 10]), dripMs: 20 });
  const n = scaled(20, 2);
  const clients = ['unsafe', 'library', 'raw'].map((s) => new ombrix.OmbrixDbClient(flight.url, null, s));
  const streams = Array.from({ length: n }, (_, i) => clients[i % 3].query({ database: 'drip', query: 'q' }));
  const settled = settleAll(streams.map((s) => drain(s)), 30000, 'streams of a killed server');
  await sleep(150);
  await kill(flight);
  const results = await settled;
  const outcomes = {};
  for (const r of results) {
    const { chunks, error } = r.value;
    const key = error ? `${error.code}:${error.message}` : 'closed';
    outcomes[key] = (outcomes[key] ?? 0) + 1;
    check(error?.code === 'GenericFailure', `a stream ended ${key} after ${chunks} chunks`);
    check(chunks > 0 && chunks < 500, `a stream had ${chunks} chunks`);
  }
  report('query, server killed', { streams: n, outcomes: JSON.stringify(outcomes) });
  // A new query to the dead server fails at once.
  try {
    clients[0].query({ database: 'drip', query: 'q' });
    check(false, 'a query to a killed server returned a stream');
  } catch (e) {
    check(e.code === 'GenericFailure', `a query to a killed server threw ${e.code}`);
  }
}

async function writeKilled() {
  const server = await TestServer.start();
  await server.rule('hang', { status: 204, delayMs: 60000 });
  const client = new ombrix.OmbrixDbClient(server.url);
  const n = scaled(200, 5);
  const writes = Array.from({ length: n }, () => client.write(['m f=1'], 'hang'));
  const settled = settleAll(writes, 30000, 'writes to a killed server');
  await server.requestsFor('hang', Math.min(n, 20));
  await kill(server);
  const results = await settled;
  const counts = tally(results);
  check(counts['Cancelled:'] === n, `outcomes ${JSON.stringify(counts)}`);
  check(results.every((r) => r.reason?.cause instanceof Error), 'a rejection without a cause');
  report('write, server killed', { writes: n, outcomes: JSON.stringify(counts) });
}

await queryKilled();
await writeKilled();
