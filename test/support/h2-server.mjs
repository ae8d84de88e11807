// An HTTP/2 peer for the client's gRPC channel, in a child process: the
// constructor blocks the test's thread while it connects, so the peer cannot
// share that event loop. It counts the PING frames each connection sends.
// `silent` accepts TCP and never speaks, a handshake that never finishes.
import { fork } from 'node:child_process';
import { fileURLToPath } from 'node:url';

export class H2Server {
  static async start({ tls = null, silent = false } = {}) {
    const child = fork(fileURLToPath(import.meta.url), ['--child'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
    const server = new H2Server(child);
    child.send({ type: 'start', tls, silent });
    const { port } = await server.#reply('listening');
    server.port = port;
    server.url = `${tls ? 'https' : 'http'}://127.0.0.1:${port}`;
    return server;
  }

  constructor(child) {
    this.child = child;
  }

  #reply(type) {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${type} from the HTTP/2 peer`)), 10000);
      const onMessage = (m) => {
        if (m.type !== type) return;
        clearTimeout(timer);
        this.child.off('message', onMessage);
        resolve(m);
      };
      this.child.on('message', onMessage);
    });
  }

  // Pings received so far, over all connections.
  async pings() {
    this.child.send({ type: 'pings' });
    return (await this.#reply('pings')).count;
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill();
    await exited;
  }
}

async function runChild() {
  const http2 = await import('node:http2');
  const net = await import('node:net');
  let pings = 0;
  process.on('message', (m) => {
    if (m.type === 'pings') process.send({ type: 'pings', count: pings });
    if (m.type !== 'start') return;
    let server;
    if (m.silent) {
      server = net.createServer(() => {});
    } else {
      server = m.tls ? http2.createSecureServer(m.tls) : http2.createServer();
      server.on('session', (session) => session.on('ping', () => { pings += 1; }));
    }
    server.listen(0, '127.0.0.1', () => process.send({ type: 'listening', port: server.address().port }));
  });
  process.on('disconnect', () => process.exit(0));
}

if (process.argv[2] === '--child') runChild();
