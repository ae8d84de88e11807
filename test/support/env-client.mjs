// A client in a process of its own, whose environment its parent set at
// spawn: a test must not change process.env while the module's threads run,
// since adding a variable lets glibc free the environment array that they
// may be reading (gRPC reads TZ whenever it formats an error).
//
// As a child: `node env-client.mjs '{"action", "host", "options"}'` prints
// one JSON line: { ok: true } or { error: { code, message } }.
import { execFile } from 'node:child_process';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import { readAll } from './query-helpers.mjs';

const PROXY_VARIABLES = ['http_proxy', 'HTTP_PROXY', 'https_proxy', 'HTTPS_PROXY', 'no_proxy', 'NO_PROXY'];

// Runs `action` ('roundTrip': a write and a query; 'connect'; 'construct': the
// blocking constructor) against `host` in a child whose proxy variables are
// `vars` alone. Resolves to the child's outcome.
export function inEnvironment(vars, action, host, options) {
  const env = { ...process.env };
  for (const name of PROXY_VARIABLES) delete env[name];
  Object.assign(env, vars);
  const args = [fileURLToPath(import.meta.url), JSON.stringify({ action, host, options })];
  return new Promise((resolve, reject) => {
    execFile(process.execPath, args, { env, timeout: 60000 }, (error, stdout, stderr) => {
      if (error) return reject(new Error(`the client process failed: ${error.message}\n${stderr}`));
      resolve(JSON.parse(stdout));
    });
  });
}

async function run({ action, host, options }) {
  const require = createRequire(import.meta.url);
  const { OmbrixDbClient } = require('../../index.js');
  if (action === 'construct') return new OmbrixDbClient(host, null, null, options).close();
  const client = await OmbrixDbClient.connect(host, null, 'library', options);
  try {
    if (action !== 'roundTrip') return;
    await client.write(['m v=1i 1'], 'db');
    const rows = await readAll(await client.queryAsync({ database: 'db', query: 'SELECT 1 AS one' }));
    if (JSON.stringify(rows) !== '[{"one":1}]') throw new Error(`unexpected rows ${JSON.stringify(rows)}`);
  } finally {
    await client.close();
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const outcome = await run(JSON.parse(process.argv[2])).then(
    () => ({ ok: true }),
    (e) => ({ error: { code: e.code, message: e.message } }),
  );
  process.stdout.write(`${JSON.stringify(outcome)}\n`);
}
