'use strict';
// One TCP port for both protocols: a connection that opens with the HTTP/2
// preface is gRPC, anything else is HTTP/1.1. With TLS the same choice is
// made on the decrypted bytes.

const net = require('node:net');
const tls = require('node:tls');
const { Duplex } = require('node:stream');

const HTTP2_PREFACE = Buffer.from('PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n');
// A connection that says nothing is dropped after this long.
const SNIFF_TIMEOUT_MS = 30000;

// node's HTTP/2 server reads from the socket's handle directly and would miss
// the bytes already read here, so it gets a stream that replays them first.
function replaying(socket, head) {
  const duplex = new Duplex({
    read() {
      socket.resume();
    },
    write(chunk, encoding, callback) {
      socket.write(chunk, encoding, callback);
    },
    final(callback) {
      socket.end(callback);
    },
    destroy(err, callback) {
      socket.destroy();
      callback(err);
    },
  });
  duplex.push(head);
  socket.on('data', (chunk) => {
    if (!duplex.push(chunk)) socket.pause();
  });
  socket.on('end', () => duplex.push(null));
  socket.on('error', (err) => duplex.destroy(err));
  socket.on('close', () => duplex.destroy());
  return duplex;
}

// Clients that offer HTTP/1.1 (curl, fetch) get it, since the write endpoint
// speaks only that; gRPC offers h2 alone.
function chooseProtocol({ protocols }) {
  if (protocols.includes('http/1.1')) return 'http/1.1';
  return protocols.includes('h2') ? 'h2' : undefined;
}

// `secure`: { cert, key, ca? }; with ca, clients must present a certificate
// that it signed.
function secureOptions({ cert, key, ca }) {
  return {
    cert,
    key,
    ...(ca ? { ca, requestCert: true, rejectUnauthorized: true } : {}),
    ALPNCallback: chooseProtocol,
    handshakeTimeout: SNIFF_TIMEOUT_MS,
  };
}

function createSharedListener({ onHttp1, onHttp2, secure }) {
  const sockets = new Set();
  const route = (socket) => {
    socket.on('error', () => socket.destroy());
    const onIdle = () => socket.destroy();
    socket.setTimeout(SNIFF_TIMEOUT_MS);
    socket.on('timeout', onIdle);
    let head = Buffer.alloc(0);
    const sniff = (chunk) => {
      head = Buffer.concat([head, chunk]);
      const n = Math.min(head.length, HTTP2_PREFACE.length);
      const http2 = head.subarray(0, n).equals(HTTP2_PREFACE.subarray(0, n));
      if (http2 && head.length < HTTP2_PREFACE.length) return;
      socket.off('data', sniff);
      socket.setTimeout(0);
      socket.off('timeout', onIdle);
      socket.pause();
      if (http2) {
        onHttp2(replaying(socket, head));
      } else {
        socket.unshift(head);
        onHttp1(socket);
      }
      socket.resume();
    };
    socket.on('data', sniff);
  };
  const server = secure ? tls.createServer(secureOptions(secure), route) : net.createServer(route);
  server.on('connection', (socket) => {
    sockets.add(socket);
    // Streams of many small frames stall under Nagle's algorithm.
    socket.setNoDelay(true);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => socket.destroy());
  });
  // A refused handshake (no or a wrong client certificate) only ends that connection.
  server.on('tlsClientError', (_err, socket) => socket.destroy());
  // Ends every open connection, for a prompt close().
  server.destroyConnections = () => {
    for (const socket of sockets) socket.destroy();
  };
  return server;
}

module.exports = { createSharedListener };
