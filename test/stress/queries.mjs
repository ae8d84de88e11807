// 100 concurrent queries, half read fast and half slowly: every stream
// ends with all its rows in order, the thread count stays bounded.
import { FlightServer } from '../support/flight-server.mjs';
import { ombrix, threads, scaled, check, report, settleAll, sleep } from '../support/stress.mjs';

const server = await FlightServer.start();
try {
  const rows = 300;
  await server.scenario('many', { batches: [[0, 100], [100, 100], [200, 100]] });
  const clients = ['unsafe', 'library'].map((s) => new ombrix.OmbrixDbClient(server.url, 'token', s));
  for (const c of clients) for await (const _ of c.query({ database: 'many', query: 'warm-up' }));
  const before = threads();
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, threads()); }, 20);
  const n = scaled(100, 4);
  const started = Date.now();
  const read = async (i) => {
    const stream = clients[i % 2].query({ database: 'many', query: 'SELECT *' });
    const slow = i % 4 >= 2;
    const ids = [];
    for await (const row of stream) {
      ids.push(Number(row.i));
      if (slow && ids.length % 10 === 0) await sleep(5);
    }
    return ids;
  };
  // query blocks until the response headers come, so the streams open one by one and are then read together.
  const results = await settleAll(Array.from({ length: n }, (_, i) => read(i)), 120000, 'queries');
  clearInterval(sampler);
  const seconds = (Date.now() - started) / 1000;
  const bad = results.filter((r) => r.status !== 'fulfilled' || r.value.length !== rows || r.value.some((v, k) => v !== k));
  check(results.length === n && bad.length === 0, `${bad.length} streams incomplete or out of order: ` +
    `${bad.slice(0, 3).map((r) => r.reason?.message ?? r.value.length).join(', ')}`);
  check(peak - before <= 8, `threads grew from ${before} to ${peak}`);
  report('queries', {
    concurrent: n, 'rows each': rows, seconds: seconds.toFixed(2),
    'threads before/peak/after': `${before}/${peak}/${threads()}`,
  });
} finally {
  await server.stop();
}
