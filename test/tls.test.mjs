// TLS with a private CA and client certificates, end to end over both
// transports (curl writes, gRPC queries) against the local server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startCli } from './support/local-cli.mjs';
import { privateCa } from './support/tls.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../index.js');
const { startServer } = require('../packages/ombrixdb-local/lib/index.js');

let pki;
let other;
before(() => {
  pki = privateCa('Test CA');
  other = privateCa('Other CA');
});

async function rows(stream) {
  const out = [];
  for await (const row of stream) out.push(row);
  return out;
}

async function withServer(tls, work, port = 0) {
  const server = await startServer({ tls, port });
  try {
    return await work(server);
  } finally {
    await server.close();
  }
}

test('a private CA and a client certificate carry writes and queries, sync and async, PEM as strings or Buffers', async () => {
  await withServer({ ...pki.server, ca: pki.ca }, async (server) => {
    assert.match(server.url, /^https:/);
    const asText = { ca: pki.ca, ...pki.client };
    const asBuffers = { ca: Buffer.from(pki.ca), cert: Buffer.from(pki.client.cert), key: Buffer.from(pki.client.key) };
    const sync = new OmbrixDbClient(server.url, null, 'library', { tls: asText });
    await sync.write(['m,t=a v=1i 1'], 'db');
    assert.deepEqual(await rows(sync.query({ database: 'db', query: 'SELECT t, v FROM m' })), [{ t: 'a', v: 1 }]);
    const viaConnect = await OmbrixDbClient.connect(server.url, null, 'library', { tls: asBuffers });
    await viaConnect.write(['m,t=b v=2i 2'], 'db');
    const stream = await viaConnect.queryAsync({ database: 'db', query: 'SELECT t, v FROM m ORDER BY v' });
    assert.deepEqual(await rows(stream), [{ t: 'a', v: 1 }, { t: 'b', v: 2 }]);
  });
});

test('a server that does not chain to the given CA, or to the system roots, is refused at connection', async () => {
  await withServer({ ...pki.server }, async (server) => {
    const cases = [
      ['another CA', { tls: { ca: other.ca } }],
      ['the system roots', undefined],
    ];
    for (const [name, options] of cases) {
      const refusal = (e) => e.code === 'GenericFailure' && /^error connecting: .*certificate verify failed/.test(e.message);
      assert.throws(() => new OmbrixDbClient(server.url, null, null, options), refusal, name);
      await assert.rejects(OmbrixDbClient.connect(server.url, null, null, options), refusal, name);
    }
  });
});

test('a server that requires a client certificate refuses none, or one of another CA', async () => {
  await withServer({ ...pki.server, ca: pki.ca }, async (server) => {
    const cases = [
      [{ ca: pki.ca }, /it may require a client certificate\)$/],
      [{ ca: pki.ca, ...other.client }, /it may not accept the client certificate\)$/],
    ];
    for (const [tls, hint] of cases) {
      await assert.rejects(OmbrixDbClient.connect(server.url, null, null, { tls }),
        (e) => e.code === 'GenericFailure' && e.message.startsWith('error connecting: ') && hint.test(e.message));
    }
  });
});

test('writes and queries are refused when the server behind a connected client changes to a certificate the client does not trust', async () => {
  const first = await startServer({ tls: pki.server });
  const { port } = first;
  const client = new OmbrixDbClient(first.url, null, null, { tls: { ca: pki.ca } });
  await client.write(['m v=1i 1'], 'db');
  await first.close();
  const cases = [
    ['a certificate of another CA', { ...other.server }, /certificate/],
    ['a required client certificate', { ...pki.server, ca: pki.ca }, /certificate required|alert/],
  ];
  for (const [name, tls, cause] of cases) {
    await withServer(tls, async () => {
      await assert.rejects(client.write(['m v=2i 2'], 'db'), (e) => {
        assert.equal(e.code, 'Cancelled', name);
        assert.match(e.cause.message, cause, name);
        return true;
      });
      await assert.rejects(client.queryAsync({ database: 'db', query: 'SELECT 1' }),
        (e) => e.code === 'GenericFailure' && /^DoGet failed: /.test(e.message), name);
    }, port);
  }
});

test('malformed TLS material fails before any connection, with a message that names it', async () => {
  const corrupt = pki.ca.replace(/\n([A-Za-z0-9+/]{10})/, '\n!!!!!!!!!!');
  const cases = [
    [{ ca: 'not a certificate' }, 'GenericFailure', /^error connecting: invalid TLS options: tls\.ca holds no PEM certificate$/],
    [{ ca: corrupt }, 'GenericFailure', /^error connecting: invalid TLS options: tls\.ca is not valid PEM/],
    [{ cert: pki.client.cert }, 'GenericFailure', /tls\.cert needs tls\.key$/],
    [{ key: pki.client.key }, 'GenericFailure', /tls\.key needs tls\.cert$/],
    [{ cert: pki.client.cert, key: other.client.key }, 'GenericFailure', /tls\.key does not match the certificate of tls\.cert$/],
    [{ cert: pki.client.cert, key: 'no key' }, 'GenericFailure', /tls\.key is not an unencrypted PEM private key/],
    [{ cert: pki.client.key, key: pki.client.key }, 'GenericFailure', /tls\.cert holds no PEM certificate$/],
    [{ ca: 42 }, 'StringExpected', / on TlsOptions\.ca on FlightOptions\.tls$/],
    ['yes', 'ObjectExpected', / on FlightOptions\.tls$/],
  ];
  // Port 9 is never contacted: every case fails before connecting.
  for (const [tls, code, message] of cases) {
    const check = (e) => {
      assert.equal(e.code, code, String(message));
      assert.match(e.message, message);
      return true;
    };
    assert.throws(() => new OmbrixDbClient('https://127.0.0.1:9', null, null, { tls }), check);
    await assert.rejects(OmbrixDbClient.connect('https://127.0.0.1:9', null, null, { tls }), check);
  }
  assert.throws(() => new OmbrixDbClient('http://127.0.0.1:9', null, null, { tls: { ca: pki.ca } }),
    /TLS options need an https host/);
});

test('ombrixdb-local serve --tls-cert --tls-key --tls-ca serves https and requires client certificates', { timeout: 30000 }, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrix-cli-tls-'));
  const file = (name, text) => { fs.writeFileSync(path.join(dir, name), text); return path.join(dir, name); };
  const { child, url } = await startCli(['serve', '--port', '0', '--tls-cert', file('cert.pem', pki.server.cert),
    '--tls-key', file('key.pem', pki.server.key), '--tls-ca', file('ca.pem', pki.ca)], 'inherit');
  try {
    assert.match(url, /^https:/);
    const client = await OmbrixDbClient.connect(url, null, 'library', { tls: { ca: pki.ca, ...pki.client } });
    await client.write(['cli v=7i 1'], 'db');
    assert.deepEqual(await rows(await client.queryAsync({ database: 'db', query: 'SELECT v FROM cli' })), [{ v: 7 }]);
    await assert.rejects(OmbrixDbClient.connect(url, null, null, { tls: { ca: pki.ca } }), (e) => e.message.startsWith('error connecting: '));
  } finally {
    child.kill('SIGTERM');
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('startServer refuses incomplete or malformed TLS options', async () => {
  const cases = [
    [{ cert: pki.server.cert }, TypeError, /tls\.cert and tls\.key must be PEM/],
    [{ ...pki.server, ca: 7 }, TypeError, /tls\.ca must be a PEM/],
    ['yes', TypeError, /tls must be an object/],
    [{ cert: 'garbage', key: 'garbage' }, Error, /no start line/],
  ];
  for (const [tls, type, message] of cases) {
    await assert.rejects(startServer({ tls }), (e) => e instanceof type && message.test(e.message));
  }
});

test('a CA-signed certificate that names the host only as its Common Name is refused by queries and writes alike', async () => {
  const hint = "(the server's certificate must name its host in subjectAltName; a Common Name alone is not accepted)";
  const good = await startServer({ tls: pki.server });
  const { port } = good;
  const client = await OmbrixDbClient.connect(good.url, null, null, { tls: { ca: pki.ca } });
  await client.write(['m v=1i 1'], 'db');
  await good.close();
  try {
    await withServer(pki.commonNameOnly, async (server) => {
      const refused = (e) => e.code === 'GenericFailure' && e.message.startsWith('error connecting: ') && e.message.endsWith(hint);
      assert.throws(() => new OmbrixDbClient(server.url, null, null, { tls: { ca: pki.ca } }), refused);
      await assert.rejects(OmbrixDbClient.connect(server.url, null, null, { tls: { ca: pki.ca } }), refused);
      // The write of a client that connected before the certificate changed.
      await assert.rejects(client.write(['m v=2i 2'], 'db'), (e) => {
        assert.equal(e.code, 'Cancelled');
        assert.ok(e.cause.message.endsWith(hint), e.cause.message);
        return true;
      });
    }, port);
  } finally {
    await client.close();
  }
});
