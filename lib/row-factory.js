'use strict';
// Row objects from one converted batch: [rows, keys, ...columns], each column
// [kind, ...parts] as the native side describes it (src/query/result_stream.cc),
// which also hands over the numbers of the kinds (useColumnKinds).
//
// Rows are made a page at a time and column by column, each column written by
// a loop for its kind of values, which keeps every loop's property access of
// one shape. Each row starts as a copy of a template that has every key as an
// own property holding null (defined, not assigned: "__proto__" stays a plain
// key), so a null value costs nothing and no key ever becomes code.

// Rows made at once: enough to amortise a column's loop, few enough to hold.
const PAGE = 256;
const MAX_SAFE = BigInt(Number.MAX_SAFE_INTEGER);

// One template per keys array; the native side reuses the array for every
// batch of the same names.
const templates = new WeakMap();

function templateOf(keys) {
  let template = templates.get(keys);
  if (template === undefined) {
    template = {};
    for (const key of keys) {
      Object.defineProperty(template, key, { value: null, writable: true, enumerable: true, configurable: true });
    }
    templates.set(keys, template);
  }
  return template;
}

const isPresent = (valid, i) => valid === null || valid[i] !== 0;

function constants(page, count, start, key, text, valid) {
  for (let x = 0; x < count; x++) if (isPresent(valid, start + x)) page[x][key] = text;
}

function numbers(page, count, start, key, values, valid) {
  for (let x = 0; x < count; x++) if (isPresent(valid, start + x)) page[x][key] = values[start + x];
}

function bigints(page, count, start, key, values, valid) {
  for (let x = 0; x < count; x++) if (isPresent(valid, start + x)) page[x][key] = values[start + x];
}

// A number where it is exact, else the BigInt.
function integers(page, count, start, key, values, valid) {
  for (let x = 0; x < count; x++) {
    if (!isPresent(valid, start + x)) continue;
    const value = values[start + x];
    page[x][key] = value <= MAX_SAFE && value >= -MAX_SAFE ? Number(value) : value;
  }
}

function booleans(page, count, start, key, flags, valid) {
  for (let x = 0; x < count; x++) if (isPresent(valid, start + x)) page[x][key] = flags[start + x] !== 0;
}

function stringsByRow(page, count, start, key, strings, valid) {
  for (let x = 0; x < count; x++) if (isPresent(valid, start + x)) page[x][key] = strings[start + x];
}

function stringsByRef(page, count, start, key, strings, valid, refs) {
  for (let x = 0; x < count; x++) if (isPresent(valid, start + x)) page[x][key] = strings[refs[start + x]];
}

// Value i is a slice of the piece p that holds it: firsts[p] <= i < firsts[p + 1].
function slices(page, count, start, key, pieces, valid, starts, firsts) {
  let p = 0;
  while (firsts[p + 1] <= start) p++;
  let piece = pieces[p];
  let base = starts[firsts[p]];
  for (let x = 0; x < count; x++) {
    const i = start + x;
    if (i >= firsts[p + 1]) {
      while (i >= firsts[p + 1]) p++;
      piece = pieces[p];
      base = starts[firsts[p]];
    }
    if (isPresent(valid, i)) page[x][key] = piece.slice(starts[i] - base, starts[i + 1] - base);
  }
}

function values(page, count, start, key, made) {
  for (let x = 0; x < count; x++) page[x][key] = made[start + x];
}

// The writer of each kind of column, by the kind's name.
const writerOf = {
  Null: () => {},
  Constant: (page, count, start, key, column) => constants(page, count, start, key, column[1], column[2]),
  Number: (page, count, start, key, column) => numbers(page, count, start, key, column[1], column[2]),
  BigInt: (page, count, start, key, column) => bigints(page, count, start, key, column[1], column[2]),
  Integer: (page, count, start, key, column) => integers(page, count, start, key, column[1], column[2]),
  Boolean: (page, count, start, key, column) => booleans(page, count, start, key, column[1], column[2]),
  Strings: (page, count, start, key, column) => {
    if (column[3] === null) return stringsByRow(page, count, start, key, column[1], column[2]);
    return stringsByRef(page, count, start, key, column[1], column[2], column[3]);
  },
  Values: (page, count, start, key, column) => values(page, count, start, key, column[1]),
  Text: (page, count, start, key, column) => slices(page, count, start, key, column[1], column[2], column[3], column[4]),
};

// The writers by the number the native side gives each kind, and the numbers by name.
const writers = [];
let kindCodes = {};

// kinds: { name: number } for every kind the native side makes. Both sides
// must know the same kinds: a module that does not fails as it loads.
function useColumnKinds(kinds) {
  const missing = Object.keys(writerOf).filter((name) => !Object.hasOwn(kinds, name));
  const unknown = Object.keys(kinds).filter((name) => !Object.hasOwn(writerOf, name));
  if (missing.length > 0 || unknown.length > 0) {
    throw new Error(`column kinds differ from the native module's: missing ${missing}, unknown ${unknown}`);
  }
  writers.length = 0;
  for (const [name, code] of Object.entries(kinds)) writers[code] = writerOf[name];
  kindCodes = { ...kinds };
}

function write(page, count, start, key, column) {
  const writer = writers[column[0]];
  if (writer === undefined) throw new Error(`unknown column kind ${column[0]}`);
  writer(page, count, start, key, column);
}

// Columns of few distinct values (text from a dictionary or that repeats,
// booleans, constant text) are written once per combination of their values
// that occurs, into a copy of the template that the rows of that combination
// are copied from: rows that share their tags pay one copy for all of those
// columns. A batch makes at most one such template per 8 rows, and 4096.
const ROWS_PER_SHARED = 8;
const MAX_SHARED = 4096;

// How many values a column may hold (null counted), or 0 when each row
// writes its own.
function radixOf(column) {
  const kind = column[0];
  if (kind === kindCodes.Boolean) return 3;
  if (kind === kindCodes.Constant) return column[2] === null ? 1 : 2;
  if (kind === kindCodes.Strings && column[3] !== null) return column[1].length + 1;
  return 0;
}

// The value of row i of a column that radixOf takes.
function sharedValue(column, i) {
  const valid = column[2];
  if (!isPresent(valid, i)) return null;
  const kind = column[0];
  if (kind === kindCodes.Boolean) return column[1][i] !== 0;
  if (kind === kindCodes.Constant) return column[1];
  return column[1][column[3][i]];
}

// codes[x] = codes[x] * radix + the value's number in row start + x.
function addCodes(codes, count, start, column, radix) {
  const [kind, values, valid] = column;
  for (let x = 0; x < count; x++) {
    const i = start + x;
    let code = 0;
    if (isPresent(valid, i)) code = kind === kindCodes.Strings ? column[3][i] + 1 : kind === kindCodes.Boolean ? values[i] + 1 : 1;
    codes[x] = codes[x] * radix + code;
  }
}

// How the rows of one batch are made: which columns share templates, and
// the templates made so far, by their combination's number.
class BatchPlan {
  constructor(batch) {
    this.batch = batch;
    this.base = templateOf(batch[1]);
    const candidates = [];
    for (let c = 0; c < batch[1].length; c++) {
      const radix = radixOf(batch[c + 2]);
      if (radix > 0) candidates.push([radix, c]);
    }
    candidates.sort((a, b) => a[0] - b[0]);
    const limit = Math.min(MAX_SHARED, Math.floor(batch[0] / ROWS_PER_SHARED));
    this.shared = [];  // [radix, column index]
    this.combinations = 1;
    for (const candidate of candidates) {
      if (this.combinations * candidate[0] > limit) break;
      this.combinations *= candidate[0];
      this.shared.push(candidate);
    }
    this.written = [];  // the other column indexes
    for (let c = 0; c < batch[1].length; c++) if (!this.shared.some(([, s]) => s === c)) this.written.push(c);
    this.templates = this.shared.length > 0 ? new Array(this.combinations) : null;
  }

  // The template of row i's combination `code`.
  templateFor(code, i) {
    let template = this.templates[code];
    if (template === undefined) {
      template = { ...this.base };
      const keys = this.batch[1];
      for (const [, c] of this.shared) template[keys[c]] = sharedValue(this.batch[c + 2], i);
      this.templates[code] = template;
    }
    return template;
  }

  // Rows [start, start + count).
  rows(start, count) {
    const rows = new Array(count);
    if (this.templates === null) {
      const base = this.base;
      for (let x = 0; x < count; x++) rows[x] = { ...base };
    } else {
      const codes = new Int32Array(count);
      for (const [radix, c] of this.shared) if (radix > 1) addCodes(codes, count, start, this.batch[c + 2], radix);
      for (let x = 0; x < count; x++) rows[x] = { ...this.templateFor(codes[x], start + x) };
    }
    const keys = this.batch[1];
    for (const c of this.written) write(rows, count, start, keys[c], this.batch[c + 2]);
    return rows;
  }
}

// Every row of one batch, as one array.
const rowsOf = (batch) => new BatchPlan(batch).rows(0, batch[0]);

// Hands out the rows of one batch in order.
class RowReader {
  constructor(batch) {
    this.plan = new BatchPlan(batch);
    this.remaining = batch[0];
    this.start = 0; // of the page
    this.page = [];
    this.at = 0;
  }

  next() {
    if (this.at === this.page.length) this.fill();
    const row = this.page[this.at];
    this.page[this.at++] = undefined;
    this.remaining -= 1;
    return row;
  }

  fill() {
    const count = Math.min(PAGE, this.remaining);
    this.page = this.plan.rows(this.start, count);
    this.start += count;
    this.at = 0;
  }
}

module.exports = { RowReader, rowsOf, useColumnKinds };
