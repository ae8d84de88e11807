'use strict';
// The local server on the calling thread: line protocol writes over HTTP and
// Arrow Flight queries over gRPC, both on one port, stored in DuckDB.

const http = require('node:http');
const grpc = require('@grpc/grpc-js');
const { Storage } = require('./storage.js');
const { QueryRunner } = require('./query-runner.js');
const { RUNNING_QUERIES, WAITING_QUERIES } = require('./limits.js');
const { BodyBudget } = require('./body-budget.js');
const { createWriteHandler } = require('./write-endpoint.js');
const { createFlightHandlers } = require('./flight-service.js');
const { FLIGHT_SERVICE } = require('./flight-wire.js');
const { createSharedListener } = require('./port-sharing.js');

function hostForUrl(host) {
  return host.includes(':') ? `[${host}]` : host;
}

// Starts listening; resolves to { port, url, close() }.
// `tls`: { cert, key, ca? } serves both protocols over TLS; with ca, clients
// need a certificate signed by it.
// `bodyBudgetBytes`: the memory that the write bodies in progress may hold together.
async function listen({ port = 0, host = '127.0.0.1', token, dataDir, maxBodyBytes, bodyBudgetBytes, tls } = {}) {
  const storage = await Storage.open({ dataDir });
  const queries = new QueryRunner(storage.engine, { running: RUNNING_QUERIES, waiting: WAITING_QUERIES });
  const httpServer = http.createServer(createWriteHandler({ storage, token, maxBodyBytes, budget: new BodyBudget(bodyBudgetBytes) }));
  const grpcServer = new grpc.Server();
  grpcServer.addService(FLIGHT_SERVICE, createFlightHandlers({ storage, queries, token }));
  const injector = grpcServer.createConnectionInjector(grpc.ServerCredentials.createInsecure());
  const listener = createSharedListener({
    onHttp1: (socket) => httpServer.emit('connection', socket),
    onHttp2: (stream) => injector.injectConnection(stream),
    secure: tls,
  });

  try {
    await new Promise((resolve, reject) => {
      listener.once('error', reject);
      listener.listen(port, host, () => {
        listener.off('error', reject);
        resolve();
      });
    });
  } catch (err) {
    await storage.close();
    throw err;
  }
  const bound = listener.address().port;

  let closing;
  const close = () => {
    closing ??= (async () => {
      await new Promise((resolve) => {
        listener.close(() => resolve());
        listener.destroyConnections();
      });
      injector.destroy();
      grpcServer.forceShutdown();
      httpServer.closeAllConnections();
      await queries.stop();
      await storage.close();
    })();
    return closing;
  };

  return { port: bound, url: `${tls ? 'https' : 'http'}://${hostForUrl(host)}:${bound}`, close };
}

module.exports = { listen };
