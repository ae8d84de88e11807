'use strict';
// Points encoded for the native formatter: one text that holds every string
// of the points in order, and a Float64Array of slots that says where the
// text divides and holds the numbers. src/point/encoded_points.h defines the
// layout and reads it; `BITS` and `TIMESTAMP` come from there too.
class PointSink {
  // `kinds` as lib/point-record.js numbers them.
  constructor(natives, kinds, capacity = 256) {
    this.STRING = kinds.STRING;
    this.BOOLEAN = kinds.BOOLEAN;
    this.BITS = natives.BITS;
    this.TIMESTAMP = natives.TIMESTAMP;
    this.length = 0;  // slots written
    this.#grow(capacity);
  }

  // A BigInt takes its slot as 64 bits: the same memory seen as integers.
  #grow(capacity) {
    const slots = new Float64Array(capacity);
    if (this.slots !== undefined) slots.set(this.slots.subarray(0, this.length));
    this.slots = slots;
    this.buffer = slots.buffer;
    this.signed = new BigInt64Array(slots.buffer);
    this.unsigned = new BigUint64Array(slots.buffer);
  }

  // Appends the record's slots and gives its text.
  encode(record) {
    const tags = record.tags;
    const fields = record.fields;
    if (this.length + 5 + tags.length + fields.length > this.slots.length) {
      this.#grow(2 * (this.length + 5 + tags.length + fields.length));
    }
    const slots = this.slots;
    let k = this.length;
    let text = record.measurement;
    slots[k++] = text.length;
    slots[k++] = tags.length >> 1;
    for (let i = 0; i < tags.length; i += 2) {
      const key = tags[i];
      const value = tags[i + 1];
      text += key;
      text += value;
      slots[k++] = key.length;
      slots[k++] = value.length;
    }
    slots[k++] = fields.length / 3;
    for (let i = 0; i < fields.length; i += 3) {
      const key = fields[i];
      const kind = fields[i + 1];
      const value = fields[i + 2];
      text += key;
      slots[k++] = key.length;
      if (kind === this.STRING) {
        text += value;
        slots[k++] = kind;
        slots[k++] = value.length;
      } else if (kind === this.BOOLEAN) {
        slots[k++] = kind;
        slots[k++] = value ? 1 : 0;
      } else if (typeof value === 'bigint') {
        slots[k++] = kind + this.BITS;
        if (value < 0n) this.signed[k++] = value;
        else this.unsigned[k++] = value;
      } else {
        slots[k++] = kind;
        slots[k++] = value;
      }
    }
    const timestamp = record.timestamp;
    if (timestamp === null) {
      slots[k++] = 0;
      slots[k++] = 0;
    } else if (typeof timestamp === 'bigint') {
      slots[k++] = this.TIMESTAMP + this.BITS;
      this.signed[k++] = timestamp;
    } else {
      slots[k++] = this.TIMESTAMP;
      slots[k++] = timestamp;
    }
    this.length = k;
    return text;
  }

  // The native side reads as many points as it is told from the start of
  // `slots`; what lies beyond them is left over from earlier use.
  reset() {
    this.length = 0;
  }
}

module.exports = { PointSink };
