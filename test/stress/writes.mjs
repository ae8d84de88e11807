// 10,000 concurrent writes from one client: every promise settles, the
// outcomes match the server's rules, the thread count stays bounded.
import { TestServer } from '../support/http-server.mjs';
import { ombrix, threads, scaled, check, report, settleAll, tally, sleep } from '../support/stress.mjs';

const server = await TestServer.start();
try {
  await server.rule('refused', { status: 500 });
  await server.rule('slow', { status: 204, delayMs: 200 });
  const client = new ombrix.OmbrixDbClient(server.url, 'token');
  const before = threads();
  const n = scaled(10000, 30);
  const dbs = ['ok', 'refused', 'slow'];
  let peak = before;
  const sampler = setInterval(() => { peak = Math.max(peak, threads()); }, 20);
  const started = Date.now();
  const writes = Array.from({ length: n }, (_, i) => client.write([`m,i=${i} f=${i}i`], dbs[i % 3], { gzip: i % 2 === 0 }));
  const results = await settleAll(writes, 120000, 'writes');
  clearInterval(sampler);
  const seconds = (Date.now() - started) / 1000;
  await sleep(100);
  const counts = tally(results);
  const refused = Math.floor((n + 1) / 3);
  check(counts.fulfilled === n - refused && counts['GenericFailure:Unknown'] === refused,
    `outcomes ${JSON.stringify(counts)}`);
  check(peak - before <= 8, `threads grew from ${before} to ${peak}`);
  report('writes', {
    concurrent: n, seconds: seconds.toFixed(2), outcomes: JSON.stringify(counts),
    'threads before/peak/after': `${before}/${peak}/${threads()}`,
  });
} finally {
  await server.stop();
}
