// The life of a test server in a child process: the client's constructor
// and `query` block the test's thread while they wait, so a peer cannot
// share that event loop. The child speaks by IPC messages ({ type, ... });
// the parent keeps them and waits for the one it needs.
import { fork } from 'node:child_process';

export class ChildServer {
  // Forks `file` with --child, sends `startMessage` if given and waits for
  // { type: 'listening', port }.
  static async fork(file, { startMessage = null, name = 'test server' } = {}) {
    const child = fork(file, ['--child'], { stdio: ['ignore', 'inherit', 'inherit', 'ipc'] });
    const server = new this(child, name);
    if (startMessage) child.send(startMessage);
    const { port } = await server.next((m) => m.type === 'listening');
    server.port = port;
    return server;
  }

  constructor(child, name) {
    this.child = child;
    this.name = name;
    this.events = [];
    this.waiters = [];
    child.on('message', (m) => {
      this.events.push(m);
      this.received(m);
      this.waiters = this.waiters.filter((w) => !w.match(m) || (w.resolve(m), false));
    });
  }

  // For subclasses that index what arrives.
  received() {}

  // The first message, already received or still to come, that matches.
  next(match, timeoutMs = 10000) {
    const found = this.events.find(match);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for the ${this.name}`)), timeoutMs);
      this.waiters.push({ match, resolve: (m) => { clearTimeout(timer); resolve(m); } });
    });
  }

  // Sends a request and waits for the answer of `type` with the same id.
  async ask(message, type) {
    const id = Math.random().toString(36).slice(2);
    const answer = this.next((m) => m.type === type && m.id === id);
    this.child.send({ ...message, id });
    return answer;
  }

  async stop() {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.kill();
    await exited;
  }
}
