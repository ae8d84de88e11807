// The server behind a test client's host, in a child process: the client's
// constructor blocks the test's thread while its gRPC channel connects, so
// the peer cannot share that event loop. One port serves both protocols:
// HTTP/2 (the gRPC channel's connection; PING frames are counted) and
// HTTP/1.1 (writes: each request is recorded and answered by the rule set
// for its database, the `db` or `bucket` parameter).
//
// A rule: { status, body, delayMs, location, headers } or { action: 'reset' |
// 'close' } to break the connection once the request has arrived. Default:
// 204. An array of rules answers one request each; its last rule stays.
// `once: true` applies a rule to one request only, then 204 again;
// `thenClose: true` closes the connection after the answer (without saying
// so). `raw` writes its text on the socket instead of an answer, followed by
// `padHeaderBytes` bytes of header lines and a blank line when given, then
// closes. `early: status` answers as soon as the request's head arrived,
// before reading the body.
// `silent: true` accepts TCP and never speaks; `tls: { key, cert }` serves
// HTTPS and HTTP/2 over TLS.
import { fileURLToPath } from 'node:url';
import { ChildServer } from './child-server.mjs';

export class TestServer extends ChildServer {
  static async start({ tls = null, silent = false } = {}) {
    const server = await TestServer.fork(fileURLToPath(import.meta.url), {
      startMessage: { type: 'start', tls, silent }, name: 'test server',
    });
    server.url = `${tls ? 'https' : 'http'}://127.0.0.1:${server.port}`;
    return server;
  }

  constructor(child, name) {
    super(child, name);
    this.requests = [];
  }

  received(m) { if (m.type === 'request') this.requests.push(m.request); }

  async rule(database, rule) { await this.ask({ type: 'rule', database, rule }, 'rule-set'); }

  // The requests recorded for a database, once `count` of them arrived.
  async requestsFor(database, count = 1) {
    const found = () => this.requests.filter((r) => r.database === database);
    if (found().length < count) {
      await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`fewer than ${count} requests for ${database}`)), 20000);
        const check = () => { if (found().length >= count) { clearTimeout(timer); resolve(); } else setTimeout(check, 5); };
        check();
      });
    }
    return found();
  }

  async pings() { return (await this.ask({ type: 'pings' }, 'pings')).count; }
  // TCP connections that carried HTTP/1.1 requests.
  async httpConnections() { return (await this.ask({ type: 'connections' }, 'connections')).count; }
}

async function runChild() {
  const http = await import('node:http');
  const http2 = await import('node:http2');
  const net = await import('node:net');
  const zlib = await import('node:zlib');
  const { listenDual } = await import('./dual-protocol.mjs');
  const rules = new Map();
  let pings = 0;
  let connections = 0;

  const h2 = http2.createServer();
  h2.on('session', (session) => session.on('ping', () => { pings += 1; }));

  const record = (req, extra) => {
    const url = new URL(req.url, 'http://x');
    const database = url.searchParams.get('db') ?? url.searchParams.get('bucket');
    process.send({
      type: 'request',
      request: { method: req.method, path: req.url.split('?')[0], query: url.search.slice(1), database,
        headers: req.headers, rawHeaders: req.rawHeaders, ...extra },
    });
    return database;
  };
  const ruleFor = (database) => {
    let rule = rules.get(database) ?? { status: 204 };
    if (Array.isArray(rule)) rule = rule.length > 1 ? rule.shift() : rule[0];
    if (rule.once) rules.delete(database);
    return rule;
  };
  const padding = (bytes) => {
    const line = `X-Pad: ${'a'.repeat(1000)}\r\n`;
    return line.repeat(Math.ceil(bytes / line.length));
  };

  const h1 = http.createServer((req, res) => {
    const early = rules.get(new URL(req.url, 'http://x').searchParams.get('db'))?.early;
    if (early) {
      record(req, { early: true });
      res.writeHead(early);
      res.end();  // the server then reads the rest of the body and drops it
      return;
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const raw = Buffer.concat(chunks);
      let body;
      try {
        body = (req.headers['content-encoding'] === 'gzip' ? zlib.gunzipSync(raw) : raw).toString('utf8');
      } catch (e) {
        body = `<gunzip failed: ${e.message}>`;
      }
      const rule = ruleFor(record(req, { rawLength: raw.length, body }));
      if (rule.action === 'reset') return req.socket.resetAndDestroy();
      if (rule.action === 'close') return req.socket.destroy();
      if (rule.raw !== undefined) {
        const pad = rule.padHeaderBytes ? `${padding(rule.padHeaderBytes)}\r\n` : '';
        req.socket.end(rule.raw + pad);
        return;
      }
      const send = () => {
        if (res.destroyed) return;
        res.writeHead(rule.status ?? 204, { ...(rule.location ? { location: rule.location } : {}), ...rule.headers });
        res.end(rule.body ?? '', () => { if (rule.thenClose) req.socket.destroy(); });
      };
      if (rule.delayMs) setTimeout(send, rule.delayMs);
      else send();
    });
  });
  h1.keepAliveTimeout = 60000;

  process.on('message', (m) => {
    if (m.type === 'rule') {
      rules.set(m.database, m.rule);
      process.send({ type: 'rule-set', id: m.id });
    } else if (m.type === 'pings') {
      process.send({ type: 'pings', id: m.id, count: pings });
    } else if (m.type === 'connections') {
      process.send({ type: 'connections', id: m.id, count: connections });
    } else if (m.type === 'start') {
      const listening = m.silent
        ? new Promise((resolve) => { const s = net.createServer(() => {}); s.listen(0, '127.0.0.1', () => resolve(s)); })
        : listenDual({ h1, h2, tls: m.tls, onHttp1: () => { connections += 1; } });
      listening.then((server) => process.send({ type: 'listening', port: server.address().port }));
    }
  });
  process.on('disconnect', () => process.exit(0));
}

if (process.argv[2] === '--child') runChild();
