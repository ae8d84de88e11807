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
  const slices = textSlices(body, coding, maxBodyBytes, admitter(reservation, coding, body, maxBodyBytes));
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

// The body's bytes, held within the budget: all of them at once when the
// request says how many, else as they come.
function receive(req, reservation, limit) {
  const declared = req.headers['content-length'] === undefined ? undefined : Number(req.headers['content-length']);
  if (declared > limit) throw new HttpError(413, `request body larger than ${limit} bytes`);
  if (declared !== undefined) reservation.add(declared);
  return readBody(req, limit, declared === undefined ? reservation : null);
}

// The bytes of text that a body becomes are admitted to the budget before
// they are parsed: for gzip, first as many as its trailer says (mod 2^32,
// so more than the limit there is more than the limit), then any more as
// they come. Returns admit(total), which takes the text's size so far.
function admitter(reservation, coding, body, limit) {
  let admitted = 0;
  const admit = (total) => {
    if (total <= admitted) return;
    reservation.addText(total - admitted);
    admitted = total;
  };
  if (coding === 'identity') {
    reservation.addText(body.length, body.length);
    admitted = body.length;
  } else if (body.length >= 18) {
    const trailer = body.readUInt32LE(body.length - 4);
    if (trailer > limit) throw new HttpError(413, `decompressed body larger than ${limit} bytes`);
    admit(trailer);
  }
  return admit;
}

// With `reservation`, each chunk is added to it as it comes.
function readBody(req, limit, reservation) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      try {
        if (size > limit) throw new HttpError(413, `request body larger than ${limit} bytes`);
        reservation?.add(chunk.length);
      } catch (err) {
        req.removeAllListeners('data');
        reject(err);
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// The body's text in slices of about SLICE_BYTES that end at line ends (a
// line feed never occurs inside a multi-byte character), inflated on the way
// for gzip, so that no more than a slice of it is ever text at once.
// `admit(total)` is told the inflated size so far.
async function* textSlices(body, coding, limit, admit) {
  if (coding === 'identity') {
    yield* sliceText(body);
    return;
  }
  const gunzip = zlib.createGunzip({ chunkSize: 64 * 1024 });
  gunzip.end(body);
  let pending = [];
  let pendingBytes = 0;
  let inflated = 0;
  try {
    for await (const chunk of gunzip) {
      inflated += chunk.length;
      if (inflated > limit) throw new HttpError(413, `decompressed body larger than ${limit} bytes`);
      admit(inflated);
      pending.push(chunk);
      pendingBytes += chunk.length;
      if (pendingBytes < SLICE_BYTES || chunk.lastIndexOf(LF) === -1) continue;
      const bytes = Buffer.concat(pending);
      const cut = bytes.lastIndexOf(LF) + 1;
      yield* sliceText(bytes.subarray(0, cut));
      pending = [bytes.subarray(cut)];
      pendingBytes = bytes.length - cut;
    }
  } catch (err) {
    if (err instanceof HttpError || err instanceof OverBudget) throw err;
    throw new HttpError(400, `body is not valid gzip: ${err.message}`);
  } finally {
    gunzip.destroy();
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
