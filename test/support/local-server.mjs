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

// Runs body(server, client) with a server of its own, stopped after it.
export async function withServer(options, body) {
  const server = await startServer(options);
  const client = flightClient(server.url);
  try {
    await body(server, client);
  } finally {
    client.close();
    await server.close();
  }
}
