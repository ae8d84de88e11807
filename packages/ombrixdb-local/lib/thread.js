'use strict';
// Runs the server in a worker thread: it gets { options } as workerData,
// answers { ready: { port, url } } or { failed: message }, and on "close"
// stops, answers { closed: true } and lets the thread end.

const { parentPort, workerData } = require('node:worker_threads');
const { listen } = require('./server.js');

listen(workerData.options).then(
  (server) => {
    parentPort.postMessage({ ready: { port: server.port, url: server.url } });
    parentPort.once('message', async () => {
      await server.close();
      parentPort.postMessage({ closed: true });
      parentPort.close();
    });
  },
  (err) => {
    parentPort.postMessage({ failed: { message: err.message, code: err.code } });
    parentPort.close();
  },
);
