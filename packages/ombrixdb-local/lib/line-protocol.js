'use strict';
// Parser for the line protocol text format. A body holds any number of
// points, one per line; blank lines and lines starting with "#" are skipped.
// A string field value may span lines, so the body is scanned as a whole
// rather than split at line feeds first.

const NANOS_PER_UNIT = new Map([
  ['s', 1000000000n], ['second', 1000000000n],
  ['ms', 1000000n], ['millisecond', 1000000n],
  ['us', 1000n], ['microsecond', 1000n],
  ['ns', 1n], ['nanosecond', 1n],
]);

const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;
const UINT64_MAX = 2n ** 64n - 1n;

const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const SPACE = 0x20;
const EQUALS = 0x3d;
const QUOTE = 0x22;
const LF = 0x0a;
const CR = 0x0d;
const TAB = 0x09;
const HASH = 0x23;

const MEASUREMENT_ESCAPES = new Set([COMMA, SPACE, BACKSLASH]);
const KEY_ESCAPES = new Set([COMMA, EQUALS, SPACE, BACKSLASH]);

const BOOLEANS = new Map([
  ['t', true], ['T', true], ['true', true], ['True', true], ['TRUE', true],
  ['f', false], ['F', false], ['false', false], ['False', false], ['FALSE', false],
]);
const NON_FINITE = new Map([['NaN', NaN], ['inf', Infinity], ['+inf', Infinity], ['-inf', -Infinity]]);
const FLOAT_RE = /^[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?$/;
const INTEGER_RE = /^[-+]?\d+i$/;
const UINTEGER_RE = /^\d+u$/;
const TIMESTAMP_RE = /^[-+]?\d+$/;

class LineProtocolError extends Error {
  constructor(lineNumber, line, reason) {
    super(`line ${lineNumber}: ${reason}`);
    this.name = 'LineProtocolError';
    this.lineNumber = lineNumber;
    this.line = line;
    this.reason = reason;
  }
}

// Thrown inside one line; the caller adds the line number and text.
class Malformed extends Error {}

function nanosPerUnit(precision) {
  const factor = NANOS_PER_UNIT.get(precision ?? 'ns');
  if (factor === undefined) throw new Error(`unknown precision "${precision}"`);
  return factor;
}

function isPrecision(text) {
  return NANOS_PER_UNIT.has(text);
}

// Returns an array of points { measurement, tags: Map, fields: Map of
// { type, value }, timestamp: BigInt nanoseconds or null when absent,
// lineNumber: where the point starts }.
function parseLineProtocol(text, { precision = 'ns' } = {}) {
  const factor = nanosPerUnit(precision);
  const scanner = new Scanner(text);
  const points = [];
  while (scanner.skipToLineStart()) {
    const start = scanner.pos;
    const lineNumber = scanner.lineNumber;
    try {
      points.push({ ...parseLine(scanner, factor), lineNumber });
    } catch (err) {
      if (!(err instanceof Malformed)) throw err;
      const end = text.indexOf('\n', start);
      throw new LineProtocolError(lineNumber, text.slice(start, end === -1 ? text.length : end), err.message);
    }
  }
  return points;
}

class Scanner {
  constructor(text) {
    this.text = text;
    this.pos = 0;
    this.lineNumber = 1;
  }

  peek() {
    return this.pos < this.text.length ? this.text.charCodeAt(this.pos) : -1;
  }

  atLineEnd() {
    const c = this.peek();
    return c === -1 || c === LF;
  }

  // Moves past blank lines and comments to the first character of the next
  // point; false at the end of the text.
  // Only blanks are skipped before a point: a tab may start a measurement.
  skipToLineStart() {
    for (;;) {
      this.skipSpaces();
      const lineStart = this.pos;
      this.skipBlanks();
      if (this.peek() === HASH) this.skipRestOfLine();
      if (this.peek() === -1) return false;
      if (this.peek() !== LF) {
        this.pos = lineStart;
        return true;
      }
      this.pos++;
      this.lineNumber++;
    }
  }

  skipRestOfLine() {
    const next = this.text.indexOf('\n', this.pos);
    this.pos = next === -1 ? this.text.length : next;
  }

  skipSpaces() {
    const from = this.pos;
    while (this.peek() === SPACE) this.pos++;
    return this.pos > from;
  }

  // Blanks also take in tabs and the carriage return of CRLF line ends.
  skipBlanks() {
    const from = this.pos;
    for (let c = this.peek(); c === SPACE || c === TAB || c === CR; c = this.peek()) this.pos++;
    return this.pos > from;
  }

  // Reads an escaped name up to one of the stop characters (or the line end).
  readName(escapes, stops) {
    let out = '';
    let runStart = this.pos;
    for (;;) {
      const c = this.peek();
      if (c === -1 || c === LF || stops.has(c)) break;
      if (c === BACKSLASH && this.pos + 1 < this.text.length) {
        const next = this.text.charCodeAt(this.pos + 1);
        const unescaped = next === 0x6e ? '\n' : next === 0x72 ? '\r' : escapes.has(next) ? String.fromCharCode(next) : null;
        if (unescaped !== null) {
          out += this.text.slice(runStart, this.pos) + unescaped;
          this.pos += 2;
          runStart = this.pos;
          continue;
        }
      }
      this.pos++;
    }
    return out + this.text.slice(runStart, this.pos);
  }

  // Reads the content of a string field value after its opening quote.
  readQuoted() {
    let out = '';
    let runStart = this.pos;
    for (;;) {
      const c = this.peek();
      if (c === -1) throw new Malformed('unterminated string field value');
      if (c === QUOTE) {
        out += this.text.slice(runStart, this.pos);
        this.pos++;
        return out;
      }
      if (c === BACKSLASH) {
        const next = this.text.charCodeAt(this.pos + 1);
        if (next === QUOTE || next === BACKSLASH) {
          out += this.text.slice(runStart, this.pos) + String.fromCharCode(next);
          this.pos += 2;
          runStart = this.pos;
          continue;
        }
      }
      if (c === LF) this.lineNumber++;
      this.pos++;
    }
  }

  readToken(stops) {
    const from = this.pos;
    for (;;) {
      const c = this.peek();
      if (c === -1 || c === LF || stops.has(c)) break;
      this.pos++;
    }
    return this.text.slice(from, this.pos);
  }
}

const MEASUREMENT_STOPS = new Set([COMMA, SPACE]);
const KEY_STOPS = new Set([COMMA, EQUALS, SPACE]);
const TAG_VALUE_STOPS = new Set([COMMA, SPACE]);
const FIELD_VALUE_STOPS = new Set([COMMA, SPACE, TAB, CR]);
const TIMESTAMP_STOPS = new Set([SPACE, TAB, CR]);

function parseLine(scanner, factor) {
  const measurement = scanner.readName(MEASUREMENT_ESCAPES, MEASUREMENT_STOPS);
  if (measurement === '') throw new Malformed('missing measurement');
  const tags = new Map();
  while (scanner.peek() === COMMA) {
    scanner.pos++;
    const [key, value] = readTag(scanner);
    if (tags.has(key)) throw new Malformed(`duplicate tag "${key}"`);
    tags.set(key, value);
  }
  if (!scanner.skipSpaces()) throw new Malformed('missing fields');
  const fields = new Map();
  for (;;) {
    const [key, field] = readField(scanner);
    if (fields.has(key)) throw new Malformed(`duplicate field "${key}"`);
    if (tags.has(key)) throw new Malformed(`"${key}" is both a tag and a field`);
    fields.set(key, field);
    if (scanner.peek() !== COMMA) break;
    scanner.pos++;
  }
  return { measurement, tags, fields, timestamp: readTimestamp(scanner, factor) };
}

function readTag(scanner) {
  const key = scanner.readName(KEY_ESCAPES, KEY_STOPS);
  if (key === '') throw new Malformed('missing tag key');
  if (scanner.peek() !== EQUALS) throw new Malformed(`missing tag value for "${key}"`);
  scanner.pos++;
  const value = scanner.readName(KEY_ESCAPES, TAG_VALUE_STOPS);
  if (value === '') throw new Malformed(`missing tag value for "${key}"`);
  return [key, value];
}

function readField(scanner) {
  const key = scanner.readName(KEY_ESCAPES, KEY_STOPS);
  if (key === '') throw new Malformed('missing field key');
  if (scanner.peek() !== EQUALS) throw new Malformed(`missing field value for "${key}"`);
  scanner.pos++;
  if (scanner.peek() === QUOTE) {
    scanner.pos++;
    return [key, { type: 'string', value: scanner.readQuoted() }];
  }
  const token = scanner.readToken(FIELD_VALUE_STOPS);
  if (token === '') throw new Malformed(`missing field value for "${key}"`);
  const field = fieldValue(token);
  if (field === null) throw new Malformed(`invalid value "${token}" for field "${key}"`);
  return [key, field];
}

function fieldValue(token) {
  const last = token.charCodeAt(token.length - 1);
  if (last === 0x69 /* i */ && INTEGER_RE.test(token)) {
    const value = BigInt(token.slice(0, -1));
    return value >= INT64_MIN && value <= INT64_MAX ? { type: 'integer', value } : null;
  }
  if (last === 0x75 /* u */ && UINTEGER_RE.test(token)) {
    const value = BigInt(token.slice(0, -1));
    return value <= UINT64_MAX ? { type: 'uinteger', value } : null;
  }
  if (BOOLEANS.has(token)) return { type: 'boolean', value: BOOLEANS.get(token) };
  if (NON_FINITE.has(token)) return { type: 'float', value: NON_FINITE.get(token) };
  if (FLOAT_RE.test(token)) {
    const value = Number(token);
    return Number.isFinite(value) ? { type: 'float', value } : null;
  }
  return null;
}

function readTimestamp(scanner, factor) {
  const sawBlank = scanner.skipBlanks();
  if (scanner.atLineEnd()) return null;
  if (!sawBlank) throw new Malformed('unexpected text after the fields');
  const token = scanner.readToken(TIMESTAMP_STOPS);
  if (!TIMESTAMP_RE.test(token)) throw new Malformed(`invalid timestamp "${token}"`);
  scanner.skipBlanks();
  if (!scanner.atLineEnd()) throw new Malformed('unexpected text after the timestamp');
  const nanos = BigInt(token) * factor;
  if (nanos < INT64_MIN || nanos > INT64_MAX) throw new Malformed(`timestamp ${token} is out of range`);
  return nanos;
}

module.exports = { parseLineProtocol, LineProtocolError, isPrecision };
