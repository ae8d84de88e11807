'use strict';
// Parser for the line protocol text format. A body holds any number of
// points, one per line; blank lines and lines starting with "#" are skipped.
// A string field value may span lines, so the text is scanned as a whole
// rather than split at line feeds first.
//
// LineParser hands each point to a callback in one reused Line, so that a
// large body costs no objects per point or value; parseLineProtocol builds
// plain point objects from it.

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
const DOT = 0x2e;
const MINUS = 0x2d;
const PLUS = 0x2b;
const ZERO = 0x30;
const NINE = 0x39;
const LOWER_I = 0x69;
const LOWER_U = 0x75;
const LOWER_N = 0x6e;
const LOWER_R = 0x72;

// Kinds of names: all stop at a comma or a space, keys also at "="; an
// escaped "=" is unescaped in keys and tag values but not in measurements.
const MEASUREMENT = 0;
const KEY = 1;
const TAG_VALUE = 2;

const BOOLEANS = new Map([
  ['t', true], ['T', true], ['true', true], ['True', true], ['TRUE', true],
  ['f', false], ['F', false], ['false', false], ['False', false], ['FALSE', false],
]);
const BOOLEAN_SPELLINGS = [...BOOLEANS];
const NON_FINITE = new Map([['NaN', NaN], ['inf', Infinity], ['+inf', Infinity], ['-inf', -Infinity]]);
const FLOAT_RE = /^[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?$/;
const INTEGER_RE = /^[-+]?\d+i$/;
const UINTEGER_RE = /^\d+u$/;
// Series kept by their raw text; the map starts afresh when this full.
const MAX_SERIES = 10000;
// Exact powers of ten: a mantissa below 2^53 divided by one of them is the
// correctly rounded value of the decimal text.
const POWERS_OF_TEN = Array.from({ length: 23 }, (_, i) => 10 ** i);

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

// Thrown when a line runs past the end of a text that is not the last one.
class Unfinished extends Error {}

function nanosPerUnit(precision) {
  const factor = NANOS_PER_UNIT.get(precision ?? 'ns');
  if (factor === undefined) throw new Error(`unknown precision "${precision}"`);
  return factor;
}

function isPrecision(text) {
  return NANOS_PER_UNIT.has(text);
}

// One point, refilled for every line. Field types are "float" (number),
// "integer" and "uinteger" (BigInt), "boolean" and "string".
class Line {
  constructor() {
    this.measurement = '';
    this.lineNumber = 0;
    this.tagKeys = [];
    this.tagValues = [];
    this.tagCount = 0;
    this.fieldKeys = [];
    this.fieldTypes = [];
    this.fieldValues = [];
    // Floats, and integers of up to 15 digits, are kept here as numbers (their
    // fieldValues entry is null), so that reading them allocates nothing.
    this.fieldNumbers = new Float64Array(16);
    this.fieldCount = 0;
    // The time in nanoseconds: absent, or as two 32-bit words (high signed,
    // low unsigned) when a plain time was read without a BigInt, or as `big`.
    this.hasTime = false;
    this.timeHigh = 0;
    this.timeLow = 0;
    this.big = null;
    // The parser's record of the line's series (shared by the lines of that
    // series, and free for its users to annotate), or null.
    this.series = null;
  }

  // The time as a BigInt, or null when absent.
  get timestamp() {
    if (!this.hasTime) return null;
    return this.big ?? BigInt.asIntN(64, (BigInt(this.timeHigh) << 32n) | BigInt(this.timeLow));
  }
}

class LineParser {
  // `series` may be shared by the parsers of one database: a Map that this
  // parser fills with the series it reads.
  constructor({ precision = 'ns', series = new Map() } = {}) {
    this.factor = nanosPerUnit(precision);
    this.series = series;
    this.seriesText = null;
    this.lineNumber = 1;
    this.line = new Line();
    this.text = '';
    this.pos = 0;
    this.final = true;
    // The names of the previous line, raw and unescaped: the next line most
    // often repeats them, and reusing the same string keeps lookups cheap.
    this.previous = { measurement: ['', ''], tags: [], fields: [] };
  }

  // Parses the lines of `text` from `from` and calls onLine(line) for each;
  // onLine may return false to stop before that line (it is parsed again
  // on the next call). Returns where parsing stopped: the end of the text, the
  // start of a refused line, or, unless `final`, the start of a line that
  // runs past the end of the text (to be parsed again with more text).
  parse(text, from, final, onLine) {
    this.text = text;
    this.pos = from;
    this.final = final;
    while (this.skipToLineStart()) {
      const start = this.pos;
      const lineNumber = this.lineNumber;
      try {
        this.parseLine();
      } catch (err) {
        if (err instanceof Unfinished) {
          this.lineNumber = lineNumber;
          return start;
        }
        if (!(err instanceof Malformed)) throw err;
        const end = text.indexOf('\n', start);
        throw new LineProtocolError(lineNumber, text.slice(start, end === -1 ? text.length : end), err.message);
      }
      this.line.lineNumber = lineNumber;
      if (onLine(this.line) === false) {
        this.lineNumber = lineNumber;
        return start;
      }
    }
    return this.pos;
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

  parseLine() {
    const line = this.line;
    line.fieldCount = 0;
    if (!this.readKnownSeries()) {
      const from = this.pos;
      line.measurement = this.readName(MEASUREMENT, this.previous.measurement);
      if (line.measurement === '') throw new Malformed('missing measurement');
      line.tagCount = 0;
      while (this.peek() === COMMA) {
        this.pos++;
        this.readTag(line.tagCount);
      }
      this.rememberSeries(from);
    }
    if (!this.skipSpaces()) throw new Malformed('missing fields');
    for (;;) {
      this.readField(line.fieldCount);
      if (this.peek() !== COMMA) break;
      this.pos++;
    }
    this.readTimestamp();
  }

  // The measurement and tags (the series) up to the first space of a line
  // mostly repeat an earlier line's: their raw text finds them in `series`.
  // A space after a backslash may be escaped, so such text is always parsed.
  readKnownSeries() {
    const text = this.text;
    const from = this.pos;
    const space = text.indexOf(' ', from);
    this.seriesText = null;
    if (space <= from || text.charCodeAt(space - 1) === BACKSLASH) return false;
    const lineFeed = text.indexOf('\n', from);
    if (lineFeed !== -1 && lineFeed < space) return false;
    const raw = text.slice(from, space);
    const known = this.series.get(raw);
    const line = this.line;
    line.series = known ?? null;
    if (known === undefined) {
      this.seriesText = raw;
      return false;
    }
    line.measurement = known.measurement;
    line.tagCount = known.tagKeys.length;
    for (let i = 0; i < line.tagCount; i++) {
      line.tagKeys[i] = known.tagKeys[i];
      line.tagValues[i] = known.tagValues[i];
    }
    this.pos = space;
    return true;
  }

  rememberSeries(from) {
    const raw = this.seriesText;
    const line = this.line;
    line.series = null;
    if (raw === null || this.pos !== from + raw.length) return;
    if (this.series.size >= MAX_SERIES) this.series.clear();
    line.series = {
      measurement: line.measurement,
      tagKeys: line.tagKeys.slice(0, line.tagCount),
      tagValues: line.tagValues.slice(0, line.tagCount),
    };
    this.series.set(raw, line.series);
  }

  // Reads an escaped name up to its stop characters (or the line end). When
  // the raw text repeats `cache` ([raw, name]) the cached name is reused.
  readName(kind, cache) {
    const text = this.text;
    const from = this.pos;
    const raw = cache[0];
    if (raw.length > 0 && repeats(text, from, raw)) {
      const end = from + raw.length;
      const stop = end < text.length ? text.charCodeAt(end) : -1;
      if (stop === COMMA || stop === SPACE || stop === LF || stop === -1 || (kind === KEY && stop === EQUALS)) {
        this.pos = end;
        return cache[1];
      }
    }
    let out = '';
    let runStart = from;
    let pos = from;
    for (;;) {
      const c = pos < text.length ? text.charCodeAt(pos) : -1;
      if (c === -1 || c === LF || c === COMMA || c === SPACE || (kind === KEY && c === EQUALS)) break;
      if (c === BACKSLASH && pos + 1 < text.length) {
        const next = text.charCodeAt(pos + 1);
        const unescaped = unescape(kind, next);
        if (unescaped !== null) {
          out += text.slice(runStart, pos) + unescaped;
          pos += 2;
          runStart = pos;
          continue;
        }
      }
      pos++;
    }
    this.pos = pos;
    const result = runStart === from ? text.slice(from, pos) : out + text.slice(runStart, pos);
    // A name ending in a backslash could read differently before another stop.
    if (pos > from && text.charCodeAt(pos - 1) !== BACKSLASH) {
      cache[0] = text.slice(from, pos);
      cache[1] = result;
    }
    return result;
  }

  readTag(index) {
    const line = this.line;
    const key = this.readName(KEY, cacheAt(this.previous.tags, index * 2));
    if (key === '') throw new Malformed('missing tag key');
    if (this.peek() !== EQUALS) throw new Malformed(`missing tag value for "${key}"`);
    this.pos++;
    const value = this.readName(TAG_VALUE, cacheAt(this.previous.tags, index * 2 + 1));
    if (value === '') throw new Malformed(`missing tag value for "${key}"`);
    if (indexOf(line.tagKeys, index, key) !== -1) throw new Malformed(`duplicate tag "${key}"`);
    line.tagKeys[index] = key;
    line.tagValues[index] = value;
    line.tagCount = index + 1;
  }

  readField(index) {
    const line = this.line;
    const key = this.readName(KEY, cacheAt(this.previous.fields, index));
    if (key === '') throw new Malformed('missing field key');
    if (this.peek() !== EQUALS) throw new Malformed(`missing field value for "${key}"`);
    this.pos++;
    if (this.peek() === QUOTE) {
      this.pos++;
      line.fieldTypes[index] = 'string';
      line.fieldValues[index] = this.readQuoted();
    } else if (!this.readNumber(index) && !this.readBoolean(index)) {
      const token = this.readToken(true);
      if (token === '') throw new Malformed(`missing field value for "${key}"`);
      if (!fieldValue(token, line, index)) throw new Malformed(`invalid value "${token}" for field "${key}"`);
    }
    if (indexOf(line.fieldKeys, index, key) !== -1) throw new Malformed(`duplicate field "${key}"`);
    if (indexOf(line.tagKeys, line.tagCount, key) !== -1) throw new Malformed(`"${key}" is both a tag and a field`);
    line.fieldKeys[index] = key;
    line.fieldCount = index + 1;
  }

  // The common field values, a decimal float or an integer of up to 15
  // digits, without making a string of them; false leaves the rest to
  // fieldValue.
  readNumber(index) {
    const text = this.text;
    let pos = this.pos;
    let c = pos < text.length ? text.charCodeAt(pos) : -1;
    const negative = c === MINUS;
    if (negative) c = ++pos < text.length ? text.charCodeAt(pos) : -1;
    let mantissa = 0;
    let digits = 0;
    let decimals = -1;
    for (;;) {
      if (c >= ZERO && c <= NINE) {
        mantissa = mantissa * 10 + (c - ZERO);
        digits++;
        if (decimals >= 0) decimals++;
      } else if (c === DOT && decimals < 0) {
        decimals = 0;
      } else {
        break;
      }
      c = ++pos < text.length ? text.charCodeAt(pos) : -1;
    }
    if (digits === 0 || digits > 15) return false;
    const line = this.line;
    if (c === LOWER_I && decimals < 0) {
      c = ++pos < text.length ? text.charCodeAt(pos) : -1;
      if (!endsField(c)) return false;
      line.fieldTypes[index] = 'integer';
      setNumber(line, index, negative ? -mantissa : mantissa);
    } else if (endsField(c)) {
      const value = decimals > 0 ? mantissa / POWERS_OF_TEN[decimals] : mantissa;
      line.fieldTypes[index] = 'float';
      setNumber(line, index, negative ? -value : value);
    } else {
      return false;
    }
    this.pos = pos;
    return true;
  }

  // The boolean spellings without making a string of them; false leaves the
  // rest to fieldValue.
  readBoolean(index) {
    const text = this.text;
    for (const [spelling, value] of BOOLEAN_SPELLINGS) {
      const end = this.pos + spelling.length;
      if (repeats(text, this.pos, spelling) && endsField(end < text.length ? text.charCodeAt(end) : -1)) {
        this.line.fieldTypes[index] = 'boolean';
        this.line.fieldValues[index] = value;
        this.pos = end;
        return true;
      }
    }
    return false;
  }

  // Reads the content of a string field value after its opening quote.
  readQuoted() {
    const text = this.text;
    let out = '';
    let runStart = this.pos;
    let pos = this.pos;
    for (;;) {
      const c = pos < text.length ? text.charCodeAt(pos) : -1;
      if (c === -1) {
        if (!this.final) throw new Unfinished();
        throw new Malformed('unterminated string field value');
      }
      if (c === QUOTE) {
        this.pos = pos + 1;
        return out + text.slice(runStart, pos);
      }
      if (c === BACKSLASH) {
        const next = pos + 1 < text.length ? text.charCodeAt(pos + 1) : -1;
        if (next === QUOTE || next === BACKSLASH) {
          out += text.slice(runStart, pos) + String.fromCharCode(next);
          pos += 2;
          runStart = pos;
          continue;
        }
      }
      if (c === LF) this.lineNumber++;
      pos++;
    }
  }

  // Reads up to a blank, the line end, or for a field value also a comma.
  readToken(inField) {
    const from = this.pos;
    this.skipToken(inField);
    return this.text.slice(from, this.pos);
  }

  skipToken(inField) {
    const text = this.text;
    let pos = this.pos;
    for (;;) {
      const c = pos < text.length ? text.charCodeAt(pos) : -1;
      if (c === -1 || c === LF || c === SPACE || c === TAB || c === CR || (inField && c === COMMA)) break;
      pos++;
    }
    this.pos = pos;
  }


  readTimestamp() {
    const line = this.line;
    line.hasTime = false;
    line.big = null;
    const sawBlank = this.skipBlanks();
    if (this.atLineEnd()) return;
    if (!sawBlank) throw new Malformed('unexpected text after the fields');
    const from = this.pos;
    this.skipToken(false);
    const to = this.pos;
    this.skipBlanks();
    if (!isInteger(this.text, from, to)) throw new Malformed(`invalid timestamp "${this.text.slice(from, to)}"`);
    if (!this.atLineEnd()) throw new Malformed('unexpected text after the timestamp');
    line.hasTime = true;
    if (this.factor === 1n && this.readPlainTime(from, to)) return;
    const token = this.text.slice(from, to);
    const nanos = this.factor === 1n ? BigInt(token) : BigInt(token) * this.factor;
    if (nanos < INT64_MIN || nanos > INT64_MAX) throw new Malformed(`timestamp ${token} is out of range`);
    line.big = nanos;
  }

  // Digits only, below 9e18 (up to 19 digits, the first at most 8): the two
  // words of the value, computed exactly in doubles; false for anything else.
  readPlainTime(from, to) {
    const text = this.text;
    const digits = to - from;
    const first = text.charCodeAt(from);
    if (first < ZERO || first > NINE || digits > 19 || (digits === 19 && first > 0x38)) return false;
    let high = 0; // all but the last nine digits, below 2^34
    let low = 0; // the last nine digits
    const split = to - Math.min(digits, 9);
    for (let pos = from; pos < split; pos++) high = high * 10 + (text.charCodeAt(pos) - ZERO);
    for (let pos = split; pos < to; pos++) low = low * 10 + (text.charCodeAt(pos) - ZERO);
    // value = high * 1e9 + low = b * 2^16 + a, with a and b exact.
    const high0 = high % 65536;
    const a = high0 * 1e9 + low;
    const b = ((high - high0) / 65536) * 1e9;
    const b0 = b % 65536;
    const c = b0 * 65536 + a; // below 2^47
    const word = c % 4294967296;
    this.line.timeLow = word;
    this.line.timeHigh = (b - b0) / 65536 + (c - word) / 4294967296;
    return true;
  }

}

// Whether `text` holds `part` at `from`; startsWith is slower on short parts.
function repeats(text, from, part) {
  const n = part.length;
  if (from + n > text.length) return false;
  for (let i = 0; i < n; i++) if (text.charCodeAt(from + i) !== part.charCodeAt(i)) return false;
  return true;
}

// Whether text[from, to) is an optional sign and at least one digit.
function isInteger(text, from, to) {
  let pos = from;
  const first = text.charCodeAt(pos);
  if (first === MINUS || first === PLUS) pos++;
  if (pos === to) return false;
  for (; pos < to; pos++) {
    const c = text.charCodeAt(pos);
    if (c < ZERO || c > NINE) return false;
  }
  return true;
}

function unescape(kind, next) {
  if (next === LOWER_N) return '\n';
  if (next === LOWER_R) return '\r';
  if (next === COMMA || next === SPACE || next === BACKSLASH || (kind !== MEASUREMENT && next === EQUALS)) {
    return String.fromCharCode(next);
  }
  return null;
}

function cacheAt(caches, index) {
  while (caches.length <= index) caches.push(['', '']);
  return caches[index];
}

function indexOf(keys, count, key) {
  for (let i = 0; i < count; i++) if (keys[i] === key) return i;
  return -1;
}

function endsField(c) {
  return c === -1 || c === LF || c === COMMA || c === SPACE || c === TAB || c === CR;
}

function fieldValue(token, line, index) {
  const last = token.charCodeAt(token.length - 1);
  let type = null;
  let value;
  if (last === LOWER_I && INTEGER_RE.test(token)) {
    value = BigInt(token.slice(0, -1));
    if (value >= INT64_MIN && value <= INT64_MAX) type = 'integer';
  } else if (last === LOWER_U && UINTEGER_RE.test(token)) {
    value = BigInt(token.slice(0, -1));
    if (value <= UINT64_MAX) type = 'uinteger';
  } else if (BOOLEANS.has(token)) {
    type = 'boolean';
    value = BOOLEANS.get(token);
  } else if (NON_FINITE.has(token)) {
    type = 'float';
    value = NON_FINITE.get(token);
  } else if (FLOAT_RE.test(token)) {
    value = Number(token);
    if (Number.isFinite(value)) type = 'float';
  }
  if (type === null) return false;
  line.fieldTypes[index] = type;
  line.fieldValues[index] = value;
  return true;
}

function setNumber(line, index, value) {
  if (index >= line.fieldNumbers.length) {
    const grown = new Float64Array(line.fieldNumbers.length * 2 + index);
    grown.set(line.fieldNumbers);
    line.fieldNumbers = grown;
  }
  line.fieldNumbers[index] = value;
  line.fieldValues[index] = null;
}

// A field's value as its type gives it: a number, a BigInt, a boolean or a string.
function fieldValueAt(line, index) {
  const value = line.fieldValues[index];
  if (value !== null) return value;
  const number = line.fieldNumbers[index];
  return line.fieldTypes[index] === 'integer' ? BigInt(number) : number;
}

// Returns an array of points { measurement, tags: Map, fields: Map of
// { type, value }, timestamp: BigInt nanoseconds or null when absent,
// lineNumber: where the point starts }.
function parseLineProtocol(text, { precision = 'ns' } = {}) {
  const points = [];
  new LineParser({ precision }).parse(text, 0, true, (line) => {
    const tags = new Map();
    for (let i = 0; i < line.tagCount; i++) tags.set(line.tagKeys[i], line.tagValues[i]);
    const fields = new Map();
    for (let i = 0; i < line.fieldCount; i++) {
      fields.set(line.fieldKeys[i], { type: line.fieldTypes[i], value: fieldValueAt(line, i) });
    }
    points.push({ measurement: line.measurement, tags, fields, timestamp: line.timestamp, lineNumber: line.lineNumber });
  });
  return points;
}

module.exports = { LineParser, parseLineProtocol, LineProtocolError, isPrecision };
