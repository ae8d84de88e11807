import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { setTimeout as sleep } from 'node:timers/promises';
import { TestServer } from './support/http-server.mjs';
import { deadPort } from './support/connect-proxy.mjs';
import { selfSignedCert } from './support/tls.mjs';

const require = createRequire(import.meta.url);
const { OmbrixDbClient } = require('../index.js');

let peer;
before(async () => { peer = await TestServer.start(); });
after(async () => { await peer.stop(); });

function throwsWith(fn, code, message) {
  assert.throws(fn, (e) => {
    assert.ok(e instanceof Error);
    assert.equal(e.code, code);
    if (message instanceof RegExp) assert.match(e.message, message);
    else assert.equal(e.message, message);
    return true;
  });
}

test('constructs from a host alone, with nulls, a token, a serializer or keep-alive options', () => {
  const cases = [
    [peer.url],
    [peer.url, null, null, null],
    [peer.url, undefined, undefined, undefined],
    [peer.url, 'my-token'],
    [peer.url, '', 'library'],
    [peer.url, null, 'raw', {}],
    [peer.url, 'tok', 'unsafe', { keepAliveInterval: 30 }],
    [`${peer.url}/`, null, null, { keepAliveInterval: 10, keepAliveTimeout: 3 }],
  ];
  for (const args of cases) assert.ok(new OmbrixDbClient(...args) instanceof OmbrixDbClient, JSON.stringify(args));
});

test('argument conversion failures', () => {
  const cases = [
    [[42], 'StringExpected', /^Failed to convert JavaScript value `Number 42` into a string$/],
    [[undefined], 'StringExpected', /`Undefined`/],
    [[peer.url, 7], 'StringExpected', /`Number 7`/],
    [[peer.url, null, 'LIBRARY'], 'InvalidArg', 'value `LIBRARY` does not match any variant of enum `Serializer`'],
    [[peer.url, null, 3], 'StringExpected', /^Failed to convert napi value into enum `Serializer`\. StringExpected, /],
    [[peer.url, null, null, { keepAliveInterval: '5' }], 'NumberExpected',
      /`String`.* on FlightOptions\.keepAliveInterval$/],
    [[peer.url, null, null, { keepAliveTimeout: null }], 'NumberExpected',
      /`Null`.* on FlightOptions\.keepAliveTimeout$/],
  ];
  for (const [args, code, message] of cases) throwsWith(() => new OmbrixDbClient(...args), code, message);
});

test('hosts that are neither http(s) URLs nor name:port are refused', () => {
  const cases = [
    ['', /^Invalid host ``: it does not parse as a URL \(RelativeUrlWithoutBase\)$/],
    ['127.0.0.1:99999', /^Invalid host `127\.0\.0\.1:99999`: it does not parse as a URL/],
    ['unix:/tmp/sock', /^Invalid host `unix:\/tmp\/sock`: the scheme must be http or https, not `unix`$/],
    ['ftp://127.0.0.1:21', /the scheme must be http or https, not `ftp`$/],
  ];
  for (const [host, message] of cases) throwsWith(() => new OmbrixDbClient(host), 'GenericFailure', message);
});

test('a token that is not a valid header or metadata value is refused before connecting', async () => {
  // Nothing listens: a check made after connecting would report the connection instead.
  const nowhere = `http://127.0.0.1:${await deadPort()}`;
  throwsWith(() => new OmbrixDbClient(nowhere, 'a\nb'), 'GenericFailure',
    'Invalid token: it contains a character that is not allowed in an HTTP header value');
  throwsWith(() => new OmbrixDbClient(peer.url, 'tok\r'), 'GenericFailure', /not allowed/);
  // Valid in an HTTP header, not in gRPC metadata.
  throwsWith(() => new OmbrixDbClient(peer.url, 'jalapeño'), 'GenericFailure',
    'Invalid token: it contains a character that is not allowed in a gRPC metadata value');
});

test('a connection that cannot be made throws "error connecting" with the transport\'s description', async () => {
  const port = await deadPort();
  throwsWith(() => new OmbrixDbClient(`http://127.0.0.1:${port}`), 'GenericFailure',
    /^error connecting: .*Connection refused/);
  throwsWith(() => new OmbrixDbClient('http://no-such-host.invalid:8181'), 'GenericFailure',
    /^error connecting: DNS resolution failed for no-such-host\.invalid:8181/);
});

test('https verifies the server certificate against the system roots', async () => {
  const tlsPeer = await TestServer.start({ tls: selfSignedCert() });
  try {
    throwsWith(() => new OmbrixDbClient(tlsPeer.url), 'GenericFailure', /^error connecting: .*certificate verify failed/);
    // The same peer spoken to in plain text is no HTTP/2 server either.
    throwsWith(() => new OmbrixDbClient(tlsPeer.url.replace('https', 'http')), 'GenericFailure', /^error connecting/);
  } finally {
    await tlsPeer.stop();
  }
});

test('a peer that accepts but never finishes the handshake gives up after the bounded wait', async () => {
  const silent = await TestServer.start({ silent: true });
  try {
    throwsWith(() => new OmbrixDbClient(silent.url), 'GenericFailure',
      /^error connecting: 127\.0\.0\.1:\d+ did not become ready within 10 s$/);
  } finally {
    await silent.stop();
  }
});

test('keep-alive: 5 s by default, off for an options object without interval, pings go on while idle', async () => {
  const peers = await Promise.all([TestServer.start(), TestServer.start(), TestServer.start()]);
  try {
    const [byDefault, off, fast] = peers;
    const clients = [
      new OmbrixDbClient(byDefault.url),
      new OmbrixDbClient(off.url, null, null, {}),
      new OmbrixDbClient(fast.url, null, null, { keepAliveInterval: 1, keepAliveTimeout: 1 }),
    ];
    await sleep(6500);
    assert.ok(await byDefault.pings() >= 1, 'the default client pings after 5 s');
    assert.equal(await off.pings(), 0);
    // More than gRPC's default cap of two pings without data, and the 1 s
    // timeout did not drop the idle connection.
    assert.ok(await fast.pings() >= 4, `fast client pinged ${await fast.pings()} times`);
    assert.equal(clients.length, 3);
  } finally {
    await Promise.all(peers.map((p) => p.stop()));
  }
});

test('the client is a class: enumerable methods on its prototype, a fixed static connect, no own properties, new required', async () => {
  for (const name of ['query', 'queryAsync', 'write', 'close', 'batchWriter']) {
    const d = Object.getOwnPropertyDescriptor(OmbrixDbClient.prototype, name);
    assert.deepEqual([typeof d.value, d.writable, d.enumerable, d.configurable], ['function', true, true, true], name);
  }
  const connect = Object.getOwnPropertyDescriptor(OmbrixDbClient, 'connect');
  assert.deepEqual([connect.writable, connect.enumerable, connect.configurable], [false, false, false]);
  assert.throws(() => OmbrixDbClient(peer.url), TypeError);
  const client = new OmbrixDbClient(peer.url);
  assert.deepEqual(Reflect.ownKeys(client), []);
  assert.deepEqual(Reflect.ownKeys(await OmbrixDbClient.connect(peer.url)), []);
  class Tagged extends OmbrixDbClient {
    writeOne(db) { return this.write(['m f=1'], db); }
  }
  const sub = new Tagged(peer.url);
  assert.ok(sub instanceof Tagged && sub instanceof OmbrixDbClient);
  assert.equal(await sub.writeOne('sub'), undefined);
  assert.equal((await peer.requestsFor('sub'))[0].body, 'm f=1');
  await Promise.all([client.close(), sub.close()]);
});

test('every method called on something that is not a client fails with the unwrap message', async () => {
  const { Point } = require('../index.js');
  const notAClient = { code: 'InvalidArg', message: 'Failed to unwrap exclusive reference of `OmbrixDBClient` type from napi value' };
  const receivers = [{}, Object.create(OmbrixDbClient.prototype), undefined, null, 42, new Point('m'), () => {}];
  // write, query and batchWriter throw; queryAsync and close reject.
  const calls = [
    ['write', false, [['m f=1'], 'db']], ['query', false, [{ database: 'db', query: 'q' }]], ['batchWriter', false, ['db']],
    ['queryAsync', true, [{ database: 'db', query: 'q' }]], ['close', true, []],
  ];
  for (const [name, rejects, args] of calls) {
    for (const self of receivers) {
      const call = () => OmbrixDbClient.prototype[name].apply(self, args);
      if (rejects) await assert.rejects(call(), notAClient, name);
      else assert.throws(call, notAClient, name);
    }
  }
});
