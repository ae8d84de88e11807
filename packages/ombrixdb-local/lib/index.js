'use strict';
// A local OmbrixDB server for trying the client and testing code against it.
//
// The server runs in a process of its own: the client's constructor and
// query() hold the JavaScript thread while they wait for the server, so a
// server on that same thread could never answer them; and the engine's work
// then runs on threads of the server's own, never on the libuv pool that the
// calling process's file system and DNS work share.

const path = require('node:path');
const { fork } = require('node:child_process');
const { parseLineProtocol, LineProtocolError } = require('./line-protocol.js');
const { unsendableToken } = require('./token.js');
const { THREAD_POOL_SIZE } = require('./limits.js');

const isPem = (value) => typeof value === 'string' || Buffer.isBuffer(value);

// { cert, key } both PEM, ca optional (it makes client certificates required).
function checkTls(tls) {
  if (tls === undefined) return undefined;
  if (tls === null || typeof tls !== 'object') throw new TypeError('tls must be an object with cert and key');
  const { cert, key, ca } = tls;
  if (!isPem(cert) || !isPem(key)) throw new TypeError('tls.cert and tls.key must be PEM strings or Buffers');
  if (ca !== undefined && !isPem(ca)) throw new TypeError('tls.ca must be a PEM string or Buffer');
  return { cert, key, ...(ca !== undefined ? { ca } : {}) };
}

function checkOptions({ port = 0, host = '127.0.0.1', token, dataDir, maxBodyBytes, bodyBudgetBytes, tls } = {}) {
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new TypeError('port must be an integer from 0 to 65535');
  if (typeof host !== 'string' || host === '') throw new TypeError('host must be a non-empty string');
  if (token !== undefined && (typeof token !== 'string' || token === '')) {
    throw new TypeError('token must be a non-empty string');
  }
  if (token !== undefined && unsendableToken(token)) throw new TypeError(unsendableToken(token));
  if (dataDir !== undefined && typeof dataDir !== 'string') throw new TypeError('dataDir must be a string');
  if (maxBodyBytes !== undefined && !(Number.isSafeInteger(maxBodyBytes) && maxBodyBytes > 0)) {
    throw new TypeError('maxBodyBytes must be a positive integer');
  }
  if (bodyBudgetBytes !== undefined && !(Number.isSafeInteger(bodyBudgetBytes) && bodyBudgetBytes > 0)) {
    throw new TypeError('bodyBudgetBytes must be a positive integer');
  }
  return { port, host, token, dataDir, maxBodyBytes, bodyBudgetBytes, tls: checkTls(tls) };
}

// `tls: { cert, key, ca? }` serves writes and queries over TLS; with `ca`
// clients must present a certificate signed by it.
// Resolves to { port, httpPort, flightPort, url, pid, close() } once the
// server listens. HTTP writes and gRPC queries share the port, so the three
// ports are the same number; url is the base URL to give the client as its
// host; pid is the server's process.
function startServer(options) {
  let checked;
  try {
    checked = checkOptions(options);
  } catch (err) {
    return Promise.reject(err);
  }
  // The options travel over the IPC channel: a token never shows in a process list.
  const child = fork(path.join(__dirname, 'server-process.js'), [], {
    env: { ...process.env, UV_THREADPOOL_SIZE: String(THREAD_POOL_SIZE) },
    execArgv: [],
    stdio: ['ignore', 'inherit', 'inherit', 'ipc'],
    serialization: 'advanced',
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.send({ options: checked });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('message', (message) => {
      if (message.failed) {
        reject(Object.assign(new Error(message.failed.message), message.failed.code ? { code: message.failed.code } : {}));
        return;
      }
      const { port, url } = message.ready;
      let closing;
      const close = () => {
        closing ??= (async () => {
          if (child.connected) child.send('close');
          await exited;
        })();
        return closing;
      };
      resolve({ port, httpPort: port, flightPort: port, url, pid: child.pid, close });
    });
    exited.then((code) => reject(new Error(`the server process ended (${code}) before it listened`)));
  });
}

module.exports = { startServer, parseLineProtocol, LineProtocolError };
