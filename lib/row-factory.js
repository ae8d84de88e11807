'use strict';
// Row objects from one converted batch: [rows, keys, ...columns], each column
// [kind, ...parts] as the native side describes it (src/serializer/row_source.h).
//
// Rows are made a page at a time and column by column, each column written by
// a loop for its kind of values, which keeps every loop's property access of
// one shape. Each row starts as a copy of a template that has every key as an
// own property holding null (defined, not assigned: "__proto__" stays a plain
// key), so a null value costs nothing and no key ever becomes code.

const NULL = 0;
const CONSTANT = 1;
const NUMBER = 2;
const BIGINT = 3;
const INTEGER = 4;
const BOOLEAN = 5;
const STRINGS = 6;
const VALUES = 7;
const TEXT = 8;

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

function write(page, count, start, key, column) {
  switch (column[0]) {
    case NULL:
      return;
    case CONSTANT:
      return constants(page, count, start, key, column[1], column[2]);
    case NUMBER:
      return numbers(page, count, start, key, column[1], column[2]);
    case BIGINT:
      return bigints(page, count, start, key, column[1], column[2]);
    case INTEGER:
      return integers(page, count, start, key, column[1], column[2]);
    case BOOLEAN:
      return booleans(page, count, start, key, column[1], column[2]);
    case STRINGS:
      if (column[3] === null) return stringsByRow(page, count, start, key, column[1], column[2]);
      return stringsByRef(page, count, start, key, column[1], column[2], column[3]);
    case VALUES:
      return values(page, count, start, key, column[1]);
    case TEXT:
      return slices(page, count, start, key, column[1], column[2], column[3]);
    default:
      throw new Error(`unknown column kind ${column[0]}`);
  }
}

// Hands out the rows of one batch in order.
class RowReader {
  constructor(batch) {
    this.batch = batch;
    this.remaining = batch[0];
    this.template = templateOf(batch[1]);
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
    const page = new Array(count);
    const template = this.template;
    for (let x = 0; x < count; x++) page[x] = { ...template };
    const batch = this.batch;
    const keys = batch[1];
    for (let c = 0; c < keys.length; c++) write(page, count, this.start, keys[c], batch[c + 2]);
    this.start += count;
    this.page = page;
    this.at = 0;
  }
}

module.exports = { RowReader };
