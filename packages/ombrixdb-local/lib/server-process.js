'use strict';
// The server in a process of its own, started by startServer: the first
// message is { options }; it answers { ready: { port, url } } or
// { failed: { message, code } }, and on "close" (or when its parent goes
// away) it stops and exits.

const { listen } = require('./server.js');

let server;
const stop = () => {
  const closing = server ? server.close() : Promise.resolve();
  closing.finally(() => process.exit(0));
};

process.once('message', async ({ options }) => {
  try {
    server = await listen(options);
  } catch (err) {
    process.send({ failed: { message: err.message, code: err.code } }, () => process.exit(1));
    return;
  }
  process.send({ ready: { port: server.port, url: server.url } });
  process.once('message', stop);
});
process.once('disconnect', stop);
