'use strict';
// The HTTP side: the two line protocol write endpoints and a health check.
// Every answer but 204 carries a JSON body { error, ... } saying what is wrong.

const zlib = require('node:zlib');
const { LineProtocolError, isPrecision } = require('./line-protocol.js');
const { WriteRejected } = require('./database.js');
const { authorizes } = require('./token.js');
const { OverBudget } = require('./body-budget.js');

const ENDPOINTS = new Map([
  ['/api/v3/write_lp', 'db'],
  ['/api/v2/write', 'bucket'],
]);
const WRITE_SCHEMES = ['Token', 'Bearer'];
const DEFAULT_MAX_BODY_BYTES = 64 * 1024 * 1024;
// The body is parsed and stored this much text at a time.
const SLICE_BYTES = 1024 * 1024;
const LF = 0x0a;
// Seconds a client refused for the memory budget is asked to wait.
const RETRY_AFTER_SECONDS = 1;
const utf8 = new TextDecoder('utf-8', { fatal: true });

class HttpError extends Error {
  constructor(status, message, extra = {}, headers = {}) {
    super(message);
    this.status = status;
    this.extra = extra;
    this.headers = headers;
  }
}

function budgetError(err) {
  if (err.tooLarge) return new HttpError(413, err.message);
  return new HttpError(503, err.message, {}, { 'retry-after': String(RETRY_AFTER_SECONDS) });
}

// `budget` is the server's BodyBudget.
function createWriteHandler({ storage, token, budget, maxBodyBytes = DEFAULT_MAX_BODY_BYTES }) {
  return async function handle(req, res) {
    const reservation = budget.reservation();
    try {
      await route(req, res, { storage, token, reservation, maxBodyBytes });
    } catch (caught) {
      const err = caught instanceof OverBudget ? budgetError(caught) : caught;
      const status = err instanceof HttpError ? err.status : 500;
      const body = { error: err instanceof HttpError ? err.message : `internal error: ${err.message}` };
      reply(res, status, { ...body, ...(err.extra ?? {}) }, err.headers);
      if (!req.complete) req.resume();
    } finally {
      reservation.release();
    }
  };
}

async function route(req, res, { storage, token, reservation, maxBodyBytes }) {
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

  const encoding = req.headers['content-encoding'] ?? 'identity';
  const coding = encoding.trim().toLowerCase();
  if (coding !== 'identity' && coding !== 'gzip') throw new HttpError(415, `unsupported Content-Encoding "${encoding}"`);
  const body = await receive(req, reservation, maxBodyBytes);
  reservation.addText(await inflatedLength(body, coding, maxBodyBytes), coding === 'identity' ? body.length : 0);
  const slices = textSlices(body, coding);
  const db = await storage.getOrCreate(database);
  try {
    await db.write(slices, { precision, now: BigInt(Date.now()) * 1000000n });
  } catch (err) {
    if (err instanceof WriteRejected) throw new HttpError(400, err.message, { line_number: err.lineNumber });
    if (err instanceof LineProtocolError) {
      throw new HttpError(400, err.message, { line_number: err.lineNumber, original_line: err.line });
    }
    throw err;
  }
  res.writeHead(204).end();
}

// The body's bytes, held within the budget. A body of declared length is
// reserved whole and read into one buffer of that size; any other is
// reserved twice over as it comes, since its chunks are joined at the end.
function receive(req, reservation, limit) {
  const header = req.headers['content-length'];
  const declared = header === undefined ? undefined : Number(header);
  if (declared > limit) throw new HttpError(413, `request body larger than ${limit} bytes`);
  if (declared !== undefined) reservation.add(declared);
  return new Promise((resolve, reject) => {
    const whole = declared === undefined ? null : Buffer.allocUnsafe(declared);
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      try {
        if (size + chunk.length > limit) throw new HttpError(413, `request body larger than ${limit} bytes`);
        if (whole === null) reservation.add(2 * chunk.length);
      } catch (err) {
        req.removeAllListeners('data');
        reject(err);
        return;
      }
      if (whole === null) chunks.push(chunk);
      else chunk.copy(whole, size);
      size += chunk.length;
    });
    req.on('end', () => resolve(whole ?? Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// The size of the text that a body inflates to, when it is within the limit.
// Bodies are admitted to the budget at their full size before they are
// parsed, so that none holds rows and then has to give up for want of room.
async function inflatedLength(body, coding, limit) {
  if (coding === 'identity') return body.length;
  let total = 0;
  for await (const chunk of inflate(body)) {
    total += chunk.length;
    if (total > limit) throw new HttpError(413, `decompressed body larger than ${limit} bytes`);
  }
  return total;
}

// The inflated chunks of a gzip body; invalid gzip is a 400.
async function* inflate(body) {
  const gunzip = zlib.createGunzip({ chunkSize: 64 * 1024 });
  gunzip.end(body);
  try {
    yield* gunzip;
  } catch (err) {
    throw new HttpError(400, `body is not valid gzip: ${err.message}`);
  } finally {
    gunzip.destroy();
  }
}

// The body's text in slices of about SLICE_BYTES that end at line ends (a
// line feed never occurs inside a multi-byte character), inflated on the way
// for gzip, so that no more than a slice of it is ever text at once.
async function* textSlices(body, coding) {
  if (coding === 'identity') {
    yield* sliceText(body);
    return;
  }
  let pending = [];
  let pendingBytes = 0;
  for await (const chunk of inflate(body)) {
    pending.push(chunk);
    pendingBytes += chunk.length;
    if (pendingBytes < SLICE_BYTES || chunk.lastIndexOf(LF) === -1) continue;
    const bytes = Buffer.concat(pending);
    const cut = bytes.lastIndexOf(LF) + 1;
    yield* sliceText(bytes.subarray(0, cut));
    pending = [bytes.subarray(cut)];
    pendingBytes = bytes.length - cut;
  }
  yield* sliceText(Buffer.concat(pending));
}

// Decodes bytes that end at a line end (or end the body) in slices.
function* sliceText(bytes) {
  let start = 0;
  while (start < bytes.length) {
    let end = bytes.length;
    if (end - start > SLICE_BYTES) {
      const at = bytes.lastIndexOf(LF, start + SLICE_BYTES);
      end = at >= start ? at + 1 : bytes.indexOf(LF, start + SLICE_BYTES) + 1 || bytes.length;
    }
    yield decodeUtf8(bytes.subarray(start, end));
    start = end;
  }
}

function decodeUtf8(bytes) {
  try {
    return utf8.decode(bytes);
  } catch {
    throw new HttpError(400, 'body is not valid UTF-8');
  }
}

function reply(res, status, body, headers = {}) {
  if (res.headersSent) {
    res.destroy();
    return;
  }
  const text = JSON.stringify(body);
  res.writeHead(status, { ...headers, 'content-type': 'application/json', 'content-length': Buffer.byteLength(text) });
  res.end(text);
}

module.exports = { createWriteHandler };
