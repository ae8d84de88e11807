// An HTTP CONNECT proxy for tests, in the test's own event loop (use the
// client's asynchronous calls with it). It records every tunnel: its target,
// its Proxy-Authorization header and the protocol that went through it
// (h2 for the gRPC channel, http/1.1 for writes). Other requests are
// recorded with their method and refused.
import http from 'node:http';
import net from 'node:net';

function splitTarget(target) {
  const colon = target.lastIndexOf(':');
  return { host: target.slice(0, colon).replace(/^\[|\]$/g, ''), port: Number(target.slice(colon + 1)) };
}

export async function startConnectProxy() {
  const tunnels = [];
  const sockets = new Set();
  const keep = (socket) => { sockets.add(socket); socket.on('close', () => sockets.delete(socket)); return socket; };
  const server = http.createServer((req, res) => {
    tunnels.push({ method: req.method, target: req.url });
    res.writeHead(405).end();
  });
  server.on('connection', keep);
  server.on('connect', (req, client, head) => {
    const tunnel = { method: 'CONNECT', target: req.url, authorization: req.headers['proxy-authorization'] ?? null, protocol: null };
    tunnels.push(tunnel);
    const { host, port } = splitTarget(req.url);
    const upstream = keep(net.connect(port, host, () => {
      client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
      if (head.length) upstream.write(head);
      upstream.pipe(client);
      client.pipe(upstream);
    }));
    client.once('data', (chunk) => { tunnel.protocol = chunk.toString('latin1').startsWith('PRI * HTTP/2') ? 'h2' : 'http/1.1'; });
    upstream.on('error', () => client.destroy());
    client.on('error', () => upstream.destroy());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    port,
    url: `http://127.0.0.1:${port}`,
    tunnels,
    async close() {
      for (const socket of sockets) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// A port on which nothing listens.
export async function deadPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}
