// Line protocol writes over node:http for tests.
import http from 'node:http';
import zlib from 'node:zlib';

// Resolves to { status, body, headers } where body is the parsed JSON answer
// or null; `text` may be a Buffer, sent as it is.
export function post(url, pathAndQuery, text, { headers = {}, gzip = false, method = 'POST' } = {}) {
  const payload = gzip ? zlib.gzipSync(Buffer.from(text)) : Buffer.from(text);
  const all = { 'content-type': 'text/plain; charset=utf-8', ...headers, ...(gzip ? { 'content-encoding': 'gzip' } : {}) };
  return new Promise((resolve, reject) => {
    const { hostname, port } = new URL(url);
    const target = { hostname, port, path: pathAndQuery, method, headers: all, timeout: 10000 };
    const req = http.request(target, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const raw = Buffer.concat(chunks).toString();
        resolve({ status: res.statusCode, body: raw ? JSON.parse(raw) : null, headers: res.headers });
      });
    });
    req.on('timeout', () => req.destroy(new Error('request timed out')));
    req.on('error', reject);
    req.end(method === 'GET' ? undefined : payload);
  });
}
