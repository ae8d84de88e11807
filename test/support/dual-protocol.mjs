// One listening port for both of a client's transports: HTTP/2 connections
// (its gRPC channel) go to `h2`, HTTP/1.1 connections (its writes) to `h1`.
// `tls` ({ key, cert }) chooses by ALPN instead of by the first bytes.
import net from 'node:net';
import tls from 'node:tls';
import { Duplex } from 'node:stream';

// HTTP/2 takes a socket's handle over and would miss bytes already read, so
// it gets a stream that replays them.
function replaying(socket, first) {
  const duplex = new Duplex({
    read() { socket.resume(); },
    write(chunk, encoding, done) { socket.write(chunk, done); },
    final(done) { socket.end(); done(); },
    destroy(error, done) { socket.destroy(); done(error); },
  });
  duplex.push(first);
  socket.on('data', (chunk) => { if (!duplex.push(chunk)) socket.pause(); });
  socket.on('end', () => duplex.push(null));
  socket.on('close', () => duplex.destroy());
  socket.on('error', () => {});
  return duplex;
}

export function listenDual({ h1, h2, tls: credentials = null, onHttp1 = () => {} }) {
  let server;
  if (credentials) {
    server = tls.createServer({ ...credentials, ALPNProtocols: ['h2', 'http/1.1'] }, (socket) => {
      if (socket.alpnProtocol === 'h2') return h2.emit('connection', socket);
      onHttp1();
      h1.emit('connection', socket);
    });
  } else {
    server = net.createServer((socket) => {
      socket.once('data', (first) => {
        socket.pause();
        if (first.toString('latin1').startsWith('PRI * HTTP/2.0')) return h2.emit('connection', replaying(socket, first));
        onHttp1();
        socket.unshift(first);
        h1.emit('connection', socket);
        socket.resume();
      });
    });
  }
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}
