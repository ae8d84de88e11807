'use strict';
// The HTTP side: the two line protocol write endpoints and a health check.
// Every answer but 204 carries a JSON body { error, ... } saying what is wrong.

const zlib = require('node:zlib');
const { parseLineProtocol, LineProtocolError, isPrecision } = require('./line-protocol.js');
const { WriteRejected } = require('./database.js');
const { authorizes } = require('./token.js');

const ENDPOINTS = new Map([
  ['/api/v3/write_lp', 'db'],
  ['/api/v2/write', 'bucket'],
]);
const WRITE_SCHEMES = ['Token', 'Bearer'];
const DEFAULT_MAX_BODY_BYTES = 64 * 1024 * 1024;

class HttpError extends Error {
  constructor(status, message, extra = {}) {
    super(message);
    this.status = status;
    this.extra = extra;
  }
}

function createWriteHandler({ storage, token, maxBodyBytes = DEFAULT_MAX_BODY_BYTES }) {
  return async function handle(req, res) {
    try {
      await route(req, res, { storage, token, maxBodyBytes });
    } catch (err) {
      const status = err instanceof HttpError ? err.status : 500;
      const body = { error: err instanceof HttpError ? err.message : `internal error: ${err.message}` };
      reply(res, status, { ...body, ...(err.extra ?? {}) });
      if (!req.complete) req.resume();
    }
  };
}

async function route(req, res, { storage, token, maxBodyBytes }) {
  // Not new URL(): a path that starts with "//" would read as a host name.
  const queryStart = req.url.indexOf('?');
  const pathname = queryStart === -1 ? req.url : req.url.slice(0, queryStart);
  const searchParams = new URLSearchParams(queryStart === -1 ? '' : req.url.slice(queryStart + 1));
  if (pathname === '/health') {
    if (req.method !== 'GET' && req.method !== 'HEAD') throw new HttpError(405, 'method not allowed');
    reply(res, 200, { status: 'pass' });
    return;
  }
  const databaseParam = ENDPOINTS.get(pathname);
  if (databaseParam === undefined) throw new HttpError(404, `no such endpoint: ${pathname}`);
  if (req.method !== 'POST') throw new HttpError(405, 'method not allowed: writes use POST');
  if (token !== undefined && !authorizes(req.headers.authorization, WRITE_SCHEMES, token)) {
    throw new HttpError(401, 'unauthorized: missing or wrong token');
  }
  const database = searchParams.get(databaseParam);
  if (!database) throw new HttpError(400, `missing query parameter "${databaseParam}"`);
  const precision = searchParams.get('precision') ?? 'ns';
  if (!isPrecision(precision)) throw new HttpError(400, `invalid precision "${precision}"`);

  const text = decodeText(await readBody(req, maxBodyBytes), req.headers['content-encoding'], maxBodyBytes);
  const points = parse(text, precision);
  const db = await storage.getOrCreate(database);
  try {
    await db.write(points, BigInt(Date.now()) * 1000000n);
  } catch (err) {
    if (err instanceof WriteRejected) throw new HttpError(400, err.message, { line_number: err.lineNumber });
    throw err;
  }
  res.writeHead(204).end();
}

function readBody(req, limit) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        req.removeAllListeners('data');
        reject(new HttpError(413, `request body larger than ${limit} bytes`));
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

function decodeText(body, encoding, limit) {
  let bytes = body;
  const coding = (encoding ?? 'identity').trim().toLowerCase();
  if (coding === 'gzip') {
    try {
      bytes = zlib.gunzipSync(body, { maxOutputLength: limit });
    } catch (err) {
      if (err.code === 'ERR_BUFFER_TOO_LARGE') throw new HttpError(413, `decompressed body larger than ${limit} bytes`);
      throw new HttpError(400, `body is not valid gzip: ${err.message}`);
    }
  } else if (coding !== 'identity') {
    throw new HttpError(415, `unsupported Content-Encoding "${encoding}"`);
  }
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    throw new HttpError(400, 'body is not valid UTF-8');
  }
}

function parse(text, precision) {
  try {
    return parseLineProtocol(text, { precision });
  } catch (err) {
    if (!(err instanceof LineProtocolError)) throw err;
    throw new HttpError(400, err.message, { line_number: err.lineNumber, original_line: err.line });
  }
}

function reply(res, status, body) {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  const text = JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

module.exports = { createWriteHandler };
