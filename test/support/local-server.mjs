// The local server and a Flight client of it, for the tests of the server.
import { before, after } from 'node:test';
import { createRequire } from 'node:module';
import { flightClient } from './flight-client.mjs';

const require = createRequire(import.meta.url);
export const { startServer } = require('../../packages/ombrixdb-local/lib/index.js');

// A server for the whole file: { server, client } once its tests run.
export function localServer(options = {}) {
  const local = {};
  before(async () => {
    local.server = await startServer(options);
    local.client = flightClient(local.server.url);
  });
  after(async () => {
    local.client?.close();
    await local.server?.close();
  });
  return local;
}

// Starts a server whose process does not inherit LD_PRELOAD: the memory of
// the server is measured without a sanitizer that the test runner may preload
// into every process (the server loads nothing that it would check). The
// variable is removed for the rest of this process, not put back: adding a
// variable may free the environment array under the module's threads (see
// env-client.mjs), and what this process starts later is servers too.
function startUnpreloaded(options) {
  delete process.env.LD_PRELOAD;
  return startServer(options); // forks at once, with the environment of now
}

// Runs body(server, client) with a server of its own, stopped after it.
// `measured`: the test reads the server's memory (see startUnpreloaded).
export async function withServer(options, body, { measured = false } = {}) {
  const server = await (measured ? startUnpreloaded(options) : startServer(options));
  const client = flightClient(server.url);
  try {
    await body(server, client);
  } finally {
    client.close();
    await server.close();
  }
}
