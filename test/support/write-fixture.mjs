// The server and client of a write test file: started by a before hook of
// the file, stopped after its tests. Each database name is fresh, so tests
// do not see each other's requests.
import { after } from 'node:test';
import { createRequire } from 'node:module';
import { TestServer } from './http-server.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../../index.js');

export function useWriteServer(label) {
  let serial = 0;
  let server = null;
  after(async () => { await server?.stop(); });
  return {
    async start() {
      server = await TestServer.start();
      return { server, client: new OmbrixDbClient(server.url, 'token') };
    },
    freshDb: (name = label) => `${name}-${++serial}`,
  };
}
