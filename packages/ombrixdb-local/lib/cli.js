#!/usr/bin/env node
'use strict';
// ombrixdb-local serve [--port 8181] [--host 127.0.0.1] [--token T] [--data-dir DIR]
//                      [--max-body-bytes N] [--body-budget N]
//                      [--tls-cert FILE --tls-key FILE [--tls-ca FILE]]
// ombrixdb-local --version | --help

const { THREAD_POOL_SIZE } = require('./limits.js');
// Before anything starts libuv's pool, which the engine's calls run on.
process.env.UV_THREADPOOL_SIZE = String(THREAD_POOL_SIZE);

const fs = require('node:fs');
const path = require('node:path');
const { parseArgs } = require('node:util');
const { listen } = require('./server.js');
const { unsendableToken } = require('./token.js');

const USAGE = `Usage: ombrixdb-local serve [options]

Runs a local OmbrixDB server: line protocol writes on /api/v3/write_lp and
/api/v2/write, and SQL queries as Arrow Flight DoGet over gRPC (tickets of
type "sql"; "ombrixql" and "flight_sql" answer UNIMPLEMENTED), both on one
port.

Options:
  --port N        port to listen on (default 8181; 0 picks a free one)
  --host H        address to listen on (default 127.0.0.1)
  --token T       require this token from clients (default: no check)
  --data-dir DIR  keep databases as files in DIR (default: in memory, lost
                  at exit)
  --max-body-bytes N
                  refuse write bodies larger than N bytes after gzip
                  inflation with 413 (default 67108864, 64 MiB)
  --body-budget N the memory in bytes that the write bodies in progress may
                  hold together; beyond it writes answer 503 with
                  Retry-After (default 268435456, 256 MiB)
  --tls-cert FILE serve over TLS with this PEM certificate (and chain)
  --tls-key FILE  the PEM private key of --tls-cert
  --tls-ca FILE   require client certificates signed by these PEM CAs
  -h, --help      show this text
  -v, --version   print the version`;

function parse(argv) {
  const { values, positionals } = parseArgs({
    args: argv,
    allowPositionals: true,
    options: {
      port: { type: 'string', default: '8181' },
      host: { type: 'string', default: '127.0.0.1' },
      token: { type: 'string' },
      'data-dir': { type: 'string' },
      'max-body-bytes': { type: 'string' },
      'body-budget': { type: 'string' },
      'tls-cert': { type: 'string' },
      'tls-key': { type: 'string' },
      'tls-ca': { type: 'string' },
      help: { type: 'boolean', short: 'h' },
      version: { type: 'boolean', short: 'v' },
    },
  });
  if (values.help) return { help: true };
  if (values.version) return { version: true };
  if (positionals.length !== 1 || positionals[0] !== 'serve') throw new Error('expected the command "serve"');
  const port = Number(values.port);
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`invalid port "${values.port}"`);
  if (values.token !== undefined && (values.token === '' || unsendableToken(values.token))) {
    throw new Error(`--token: ${unsendableToken(values.token) ?? 'token must not be empty'}`);
  }
  return {
    port,
    host: values.host,
    token: values.token,
    dataDir: values['data-dir'],
    maxBodyBytes: byteCount(values, 'max-body-bytes'),
    bodyBudgetBytes: byteCount(values, 'body-budget'),
    tls: parseTls(values),
  };
}

function byteCount(values, flag) {
  const text = values[flag];
  if (text === undefined) return undefined;
  const n = Number(text);
  if (!/^\d+$/.test(text) || !Number.isSafeInteger(n) || n === 0) throw new Error(`invalid --${flag} "${text}"`);
  return n;
}

function parseTls(values) {
  const { 'tls-cert': cert, 'tls-key': key, 'tls-ca': ca } = values;
  if (cert === undefined && key === undefined && ca === undefined) return undefined;
  if (cert === undefined || key === undefined) throw new Error('--tls-cert and --tls-key go together');
  const read = (file) => fs.readFileSync(file);
  return { cert: read(cert), key: read(key), ...(ca !== undefined ? { ca: read(ca) } : {}) };
}

async function main() {
  let options;
  try {
    options = parse(process.argv.slice(2));
  } catch (err) {
    console.error(`ombrixdb-local: ${err.message}\n\n${USAGE}`);
    process.exitCode = 2;
    return;
  }
  if (options.help) {
    console.log(USAGE);
    return;
  }
  if (options.version) {
    console.log(require('../package.json').version);
    return;
  }
  const server = await listen(options);
  console.log(`OmbrixDB local server listening on ${server.url}`);
  console.log(`  writes:  POST ${server.url}/api/v3/write_lp?db=NAME  (and /api/v2/write?bucket=NAME)`);
  console.log(`  queries: Arrow Flight DoGet on ${server.url}`);
  console.log(`  client:  new OmbrixDbClient(${JSON.stringify(server.url)}, ...)`);
  console.log(options.dataDir ? `  data in ${path.resolve(options.dataDir)}` : '  data in memory (lost at exit)');
  const stop = () => {
    server.close().then(() => process.exit(0), () => process.exit(1));
  };
  process.once('SIGINT', stop);
  process.once('SIGTERM', stop);
}

main().catch((err) => {
  console.error(`ombrixdb-local: ${err.message}`);
  process.exitCode = 1;
});
