'use strict';
// The state of one Point or PointValues, and the rules of its members that
// both classes share. Tags are kept as [key, value, ...] and fields as
// [key, kind, value, ...], each in ascending UTF-8 byte order of key; text is
// kept as its UTF-8 form would read back (a lone surrogate as U+FFFD).
// Values are kept as the getters give them: an integer beyond 2^53 - 1 as a
// BigInt, anything else as a number.
const { codedError } = require('./errors.js');

const MISMATCH = {
  FLOAT: 'Field exists but is not a float', INTEGER: 'Field exists but is not an integer',
  UINTEGER: 'Field exists but is not an unsigned integer', STRING: 'Field exists but is not a string',
  BOOLEAN: 'Field exists but is not a boolean',
};

class PointRecord {
  constructor(measurement) {
    this.measurement = measurement;
    this.timestamp = null;
    this.tags = [];
    this.fields = [];
  }
}

// Node 18 has no isWellFormed: a lone surrogate is found by pattern there.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const wellFormed = typeof String.prototype.isWellFormed === 'function'
  ? (text) => (text.isWellFormed() ? text : text.toWellFormed())
  : (text) => text.replace(LONE_SURROGATE, '\uFFFD');

// UTF-16 order is code point order, and so UTF-8 byte order, except where a
// surrogate meets a unit of U+E000 to U+FFFF.
function compareKeys(a, b) {
  const n = a.length < b.length ? a.length : b.length;
  for (let i = 0; i < n; i++) {
    let x = a.charCodeAt(i);
    let y = b.charCodeAt(i);
    if (x === y) continue;
    if (x >= 0xd800 && y >= 0xd800) {
      x = x < 0xe000 ? x + 0x2000 : x - 0x800;
      y = y < 0xe000 ? y + 0x2000 : y - 0x800;
    }
    return x - y;
  }
  return a.length - b.length;
}

// Index of the entry with `key` in a flat sorted array of `width`-wide
// entries, or -(insertion index) - 1.
function search(entries, width, key) {
  const count = entries.length / width;
  if (count === 0) return -1;
  // Keys mostly arrive in order: try the end first.
  const last = compareKeys(entries[(count - 1) * width], key);
  if (last < 0) return -entries.length - 1;
  if (last === 0) return (count - 1) * width;
  let low = 0;
  let high = count - 1;
  while (low < high) {
    const mid = (low + high) >> 1;
    const c = compareKeys(entries[mid * width], key);
    if (c === 0) return mid * width;
    if (c < 0) low = mid + 1;
    else high = mid;
  }
  return -low * width - 1;
}

// A kind is its index in the PointFieldType enum, as on the native side.
function kindsOf(fieldTypes) {
  return Object.fromEntries(Object.keys(fieldTypes).map((name, index) => [name.toUpperCase(), index]));
}

// The conversions of the members' arguments. Each takes the common case here
// and leaves the rest, and every failure, to the module's own conversion, so
// that codes and messages are those of every other method.
function makeConversions(natives, fieldTypes) {
  const KIND = kindsOf(fieldTypes);
  const kindOfValue = new Map(Object.values(fieldTypes).map((value, index) => [value, index]));
  return {
    KIND,
    text: (value) => (typeof value === 'string' ? wellFormed(value) : natives.textOf(value)),
    float: (value) => (typeof value === 'number' ? value : natives.numberOf(value)),
    boolean: (value) => (typeof value === 'boolean' ? value : natives.booleanOf(value)),
    i64: (value) => (Number.isSafeInteger(value) ? value + 0 : natives.i64Of(value)),
    i64Exact: (value) => (Number.isSafeInteger(value) ? value + 0 : natives.i64ExactOf(value)),
    u64Exact: (value) => (Number.isSafeInteger(value) && value >= 0 ? value + 0 : natives.u64ExactOf(value)),
    optionalKind(value) {
      if (value === undefined || value === null) return undefined;
      const kind = typeof value === 'string' ? kindOfValue.get(value) : undefined;
      return kind ?? natives.fieldKindOf(value);
    },
    fieldInput(value) {
      const type = typeof value;
      if (type === 'number' || type === 'boolean') return value;
      return type === 'string' ? wellFormed(value) : natives.fieldInputOf(value);
    },
    inputKind: (value) => (typeof value === 'number' ? KIND.FLOAT : typeof value === 'string' ? KIND.STRING : KIND.BOOLEAN),
  };
}

function storeField(r, key, kind, value) {
  const fields = r.fields;
  const at = search(fields, 3, key);
  if (at >= 0) {
    fields[at + 1] = kind;
    fields[at + 2] = value;
  } else if (at === -fields.length - 1) {
    fields.push(key, kind, value);
  } else {
    fields.splice(-at - 1, 0, key, kind, value);
  }
}

const keysOf = (entries, width) => {
  const out = [];
  for (let i = 0; i < entries.length; i += width) out.push(entries[i]);
  return out;
};

// The members for one class, as prototype functions; `recordOf` gives the
// record of `this` or throws for a foreign one, `c` are makeConversions'.
// Made once per class, so that each member's calls stay few-shaped.
function makeMembers(natives, fieldTypes, c, recordOf) {
  const { KIND, text } = c;
  const kindValues = Object.values(fieldTypes);  // 'float', ... in kind order
  const kindNames = Object.keys(fieldTypes);     // 'Float', ...
  const mismatch = Object.keys(KIND).map((name) => MISMATCH[name]);
  const inputWord = { [KIND.FLOAT]: 'float', [KIND.STRING]: 'string', [KIND.BOOLEAN]: 'boolean' };
  // The value as JavaScript sees it: an integer field reads as a number.
  const outward = (kind, value) => (kind === KIND.INTEGER && typeof value === 'bigint' ? Number(value) : value);

  function readTyped(r, name, kind) {
    const fields = r.fields;
    const at = search(fields, 3, text(name));
    if (at < 0) return null;
    if (fields[at + 1] !== kind) throw codedError('GenericFailure', mismatch[kind]);
    return outward(kind, fields[at + 2]);
  }

  return {
    measurement() {
      return recordOf(this).measurement;
    },
    timestamp() {
      return recordOf(this).timestamp;
    },
    setTimestamp(value) {
      const r = recordOf(this);
      r.timestamp = c.i64Exact(value);
    },
    tagNames() {
      return keysOf(recordOf(this).tags, 2);
    },
    getTag(name) {
      const tags = recordOf(this).tags;
      const at = search(tags, 2, text(name));
      return at < 0 ? null : tags[at + 1];
    },
    setTag(name, value) {
      const tags = recordOf(this).tags;
      const key = text(name);
      const v = text(value);
      const at = search(tags, 2, key);
      if (at >= 0) tags[at + 1] = v;
      else if (at === -tags.length - 1) tags.push(key, v);
      else tags.splice(-at - 1, 0, key, v);
    },
    removeTag(name) {
      const tags = recordOf(this).tags;
      const at = search(tags, 2, text(name));
      if (at >= 0) tags.splice(at, 2);
    },
    getFieldNames() {
      return keysOf(recordOf(this).fields, 3);
    },
    hasFields() {
      return recordOf(this).fields.length !== 0;
    },
    getFieldType(name) {
      const fields = recordOf(this).fields;
      const at = search(fields, 3, text(name));
      return at < 0 ? null : kindValues[fields[at + 1]];
    },
    getField(name, kind) {
      const fields = recordOf(this).fields;
      const key = text(name);
      c.optionalKind(kind);  // checked, but the stored value is given whatever it asks
      const at = search(fields, 3, key);
      return at < 0 ? null : outward(fields[at + 1], fields[at + 2]);
    },
    getFloatField(name) {
      return readTyped(recordOf(this), name, KIND.FLOAT);
    },
    getIntField(name) {
      return readTyped(recordOf(this), name, KIND.INTEGER);
    },
    getUintegerField(name) {
      return readTyped(recordOf(this), name, KIND.UINTEGER);
    },
    getStringField(name) {
      return readTyped(recordOf(this), name, KIND.STRING);
    },
    getBooleanField(name) {
      return readTyped(recordOf(this), name, KIND.BOOLEAN);
    },
    setFloatField(name, value) {
      const r = recordOf(this);
      const key = text(name);
      storeField(r, key, KIND.FLOAT, c.float(value));
    },
    setIntField(name, value) {
      const r = recordOf(this);
      const key = text(name);
      storeField(r, key, KIND.INTEGER, c.i64(value));
    },
    setUintegerField(name, value) {
      const r = recordOf(this);
      const key = text(name);
      storeField(r, key, KIND.UINTEGER, c.u64Exact(value));
    },
    setStringField(name, value) {
      const r = recordOf(this);
      const key = text(name);
      storeField(r, key, KIND.STRING, text(value));
    },
    setBooleanField(name, value) {
      const r = recordOf(this);
      const key = text(name);
      storeField(r, key, KIND.BOOLEAN, c.boolean(value));
    },
    setField(name, value, kind) {
      const r = recordOf(this);
      const key = text(name);
      const input = c.fieldInput(value);
      const requested = c.optionalKind(kind);
      const own = c.inputKind(input);
      if (requested !== undefined && requested !== own) {
        throw codedError('GenericFailure',
          `Type mismatch: provided ${inputWord[own]} value but expected type ${kindNames[requested]}`);
      }
      storeField(r, key, own, input);
    },
    setFields(object) {
      const r = recordOf(this);
      // Every value converts before any is stored.
      const entries = natives.fieldEntriesOf(object);
      for (let i = 0; i < entries.length; i += 2) {
        const input = c.fieldInput(entries[i + 1]);
        storeField(r, entries[i], c.inputKind(input), input);
      }
    },
    removeField(name) {
      const fields = recordOf(this).fields;
      const key = text(name);
      const at = search(fields, 3, key);
      if (at < 0) throw codedError('GenericFailure', `Field '${key}' not found`);
      fields.splice(at, 3);
    },
  };
}

module.exports = { PointRecord, makeConversions, makeMembers, kindsOf };
