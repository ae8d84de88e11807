'use strict';
// Point and PointValues. A point is made by the million, so its state lives
// in JavaScript (a PointRecord behind a private field) and costs what a plain
// object costs; the native side is reached once per toLineProtocol, and once
// per batch of a write, to format it (src/point/line_protocol.cc).
const { codedError } = require('./errors.js');
const { PointRecord, makeConversions, makeMembers, kindsOf } = require('./point-record.js');
const { PointSink } = require('./point-encoding.js');

// The class whose instances carry the record; the exported constructor makes
// them. Only a real instance passes recordOf.
function branded(name) {
  const foreign = `Failed to unwrap exclusive reference of \`${name}\` type from napi value`;
  class Instance {
    #record;
    constructor(record) {
      this.#record = record;
    }

    static recordOf(self) {
      if (typeof self === 'object' && self !== null && #record in self) {
        return self.#record;
      }
      throw codedError('InvalidArg', foreign);
    }
  }
  return Instance;
}

// The exported constructor: a strict function, so that calling it without
// new fails with the module's own error; subclasses get their own prototype.
function exportedClass(name, Instance, text) {
  const notWithoutNew = `Class constructor \`${name}\` cannot be invoked without \`new\``;
  const Exported = function (measurement) {
    if (new.target === undefined) throw codedError('GenericFailure', notWithoutNew);
    const record = new PointRecord(text(measurement));
    return new.target === Exported ? new Instance(record) : Reflect.construct(Instance, [record], new.target);
  };
  Object.defineProperty(Exported, 'name', { value: name });
  return Exported;
}

// Shapes the class as the module's classes are: the prototype fixed, the
// members enumerable, the static factory neither writable nor enumerable.
// `members` are [name, method] or [name, { get, set }] in their order.
function shape(Exported, Instance, members, fromMeasurement) {
  const proto = Instance.prototype;
  Object.defineProperty(Exported, 'length', { value: 0 });
  Object.defineProperty(Exported, 'prototype', { value: proto, writable: false });
  Object.defineProperty(proto, 'constructor', { value: Exported, writable: true, configurable: true });
  Object.defineProperty(Exported, 'fromMeasurement', { value: fromMeasurement });
  for (const [name, member] of members) {
    const descriptor = typeof member === 'function' ? { value: member, writable: true } : member;
    Object.defineProperty(proto, name, { ...descriptor, enumerable: true, configurable: true });
  }
}

const SHARED = [
  'getBooleanField', 'getFieldNames', 'getFieldType', 'getFloatField', 'getIntField', 'getStringField', 'getTag',
  'getUintegerField', 'hasFields', 'removeField', 'removeTag', 'setBooleanField', 'setFields', 'setFloatField',
  'setIntField', 'setStringField', 'setTag', 'setUintegerField',
];

// The class's members and factory, over its own brand.
function makeClass(name, natives, fieldTypes, ownMembers) {
  const Instance = branded(name);
  const recordOf = Instance.recordOf;
  delete Instance.recordOf;
  const conversions = makeConversions(natives, fieldTypes);
  const members = makeMembers(natives, fieldTypes, conversions, recordOf);
  const Exported = exportedClass(name, Instance, conversions.text);
  shape(Exported, Instance, [
    ...SHARED.map((member) => [member, members[member]]),
    ['tagNames', { get: members.tagNames }],
    ...ownMembers(members, recordOf, conversions),
  ], function fromMeasurement(measurement) {
    return new Instance(new PointRecord(conversions.text(measurement)));
  });
  return { Exported, recordOf };
}

function makePointClasses(natives, fieldTypes) {
  const kinds = kindsOf(fieldTypes);
  const sink = new PointSink(natives, kinds);
  // While formatPoint reads default tags, the caller's code that it runs may
  // format points of its own: those take a sink of their own.
  let reading = false;

  const point = makeClass('Point', natives, fieldTypes, (members, recordOf, { text }) => [
    ['measurement', {
      get: members.measurement,
      set(value) {
        const r = recordOf(this);
        const measurement = text(value);
        if (measurement !== '') r.measurement = measurement;
      },
    }],
    ['timestamp', { get: members.timestamp, set: members.setTimestamp }],
    ['toLineProtocol', function toLineProtocol(precision, defaultTags) {
      const r = recordOf(this);
      if (reading) {
        const own = new PointSink(natives, kinds, 5 + r.tags.length + r.fields.length);
        return natives.formatPoint(own.encode(r), own.buffer, precision, defaultTags);
      }
      sink.reset();
      const text = sink.encode(r);
      // Without default tags nothing runs between the encoding and the read.
      if (defaultTags === undefined || defaultTags === null) return natives.formatPoint(text, sink.buffer, precision, undefined);
      reading = true;
      try {
        return natives.formatPoint(text, sink.buffer, precision, defaultTags);
      } finally {
        reading = false;
      }
    }],
  ]);

  const values = makeClass('PointValues', natives, fieldTypes, (members) => [
    ['getField', members.getField],
    ['measurement', { get: members.measurement }],
    ['setField', members.setField],
    ['setTimestamp', members.setTimestamp],
    ['timestamp', { get: members.timestamp }],
  ]);

  return { Point: point.Exported, PointValues: values.Exported, pointRecordOf: point.recordOf, kinds };
}

module.exports = { makePointClasses };
