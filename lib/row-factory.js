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

function slices(page, count, start, key, text, valid, starts) {
  for (let x = 0; x < count; x++) {
    const i = start + x;
    if (isPresent(valid, i)) page[x][key] = text.slice(starts[i], starts[i + 1]);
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
  Text: (page, count, start, key, column) => slices(page, count, start, key, column[1], column[2], column[3]),
};

// The writers by the number the native side gives each kind.
const writers = [];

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
}

function write(page, count, start, key, column) {
  const writer = writers[column[0]];
  if (writer === undefined) throw new Error(`unknown column kind ${column[0]}`);
  writer(page, count, start, key, column);
}

// Rows [start, start + count) of one batch.
function makeRows(batch, start, count) {
  const rows = new Array(count);
  const template = templateOf(batch[1]);
  for (let x = 0; x < count; x++) rows[x] = { ...template };
  const keys = batch[1];
  for (let c = 0; c < keys.length; c++) write(rows, count, start, keys[c], batch[c + 2]);
  return rows;
}

// Every row of one batch, as one array.
const rowsOf = (batch) => makeRows(batch, 0, batch[0]);

// Hands out the rows of one batch in order.
class RowReader {
  constructor(batch) {
    this.batch = batch;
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
    this.page = makeRows(this.batch, this.start, count);
    this.start += count;
    this.at = 0;
  }
}

module.exports = { RowReader, rowsOf, useColumnKinds };
