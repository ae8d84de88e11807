// The benchmark's HTTP sink, run as a child process so that it does not
// compete with the writers for their JavaScript thread: answers every POST
// with 204 once its body is read, and accepts the client's gRPC connection.
import http from 'node:http';
import http2 from 'node:http2';
import { listenDual } from '../test/support/dual-protocol.mjs';

let bytes = 0;
let requests = 0;
const h1 = http.createServer({ keepAliveTimeout: 60000 }, (req, res) => {
  req.on('data', (c) => { bytes += c.length; });
  req.on('end', () => {
    requests += 1;
    res.writeHead(204);
    res.end();
  });
});
h1.keepAliveTimeout = 60000;
const server = await listenDual({ h1, h2: http2.createServer() });
process.on('message', (m) => {
  if (m === 'stats') process.send({ requests, bytes });
});
process.send({ port: server.address().port });
process.on('disconnect', () => process.exit(0));
