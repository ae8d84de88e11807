'use strict';
// Point and PointValues. A point is made by the million, so its state lives
// in JavaScript (a PointRecord behind a private field) and costs what a plain
// object costs; the native side is reached once per toLineProtocol, and once
// per batch of a write, to format it (src/point/line_protocol.cc).
const { codedError } = require('./errors.js');
const { PointRecord, makeRules } = require('./point-record.js');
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
      if (((typeof self === 'object' && self !== null) || typeof self === 'function') && #record in self) {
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
function shape(Exported, Instance, members, fromMeasurement) {
  const proto = Instance.prototype;
  const recordOf = Instance.recordOf;
  delete Instance.recordOf;
  Object.defineProperty(Exported, 'length', { value: 0 });
  Object.defineProperty(Exported, 'prototype', { value: proto, writable: false });
  Object.defineProperty(proto, 'constructor', { value: Exported, writable: true, configurable: true });
  Object.defineProperty(Exported, 'fromMeasurement', { value: fromMeasurement });
  for (const [name, member] of members) {
    if (typeof member === 'function') {
      const method = {
        [name](a, b, c) {
          return member(recordOf(this), a, b, c);
        },
      }[name];
      Object.defineProperty(proto, name, { value: method, writable: true, enumerable: true, configurable: true });
    } else {
      const get = member.get && function () { return member.get(recordOf(this)); };
      const set = member.set && function (value) { member.set(recordOf(this), value); };
      Object.defineProperty(proto, name, { get, set, enumerable: true, configurable: true });
    }
  }
  return recordOf;
}

const SHARED = [
  'getBooleanField', 'getFieldNames', 'getFieldType', 'getFloatField', 'getIntField', 'getStringField', 'getTag',
  'getUintegerField', 'hasFields', 'removeField', 'removeTag', 'setBooleanField', 'setFields', 'setFloatField',
  'setIntField', 'setStringField', 'setTag', 'setUintegerField',
];

function makePointClasses(natives, fieldTypes) {
  const rules = makeRules(natives, fieldTypes);
  const shared = SHARED.map((name) => [name, rules[name]]);
  shared.push(['tagNames', { get: rules.tagNames }]);
  const measurement = (r) => r.measurement;
  const sink = new PointSink(natives, rules.KIND);

  function toLineProtocol(r, precision, defaultTags) {
    if (defaultTags === undefined || defaultTags === null) {
      // Nothing runs between the encoding and the read: the shared sink is safe.
      sink.reset();
      return natives.formatPoint(sink.encode(r), sink.slots, precision, undefined);
    }
    // Reading the default tags can run the caller's code, which may format
    // points of its own.
    const own = new PointSink(natives, rules.KIND, 5 + r.tags.length + r.fields.length);
    return natives.formatPoint(own.encode(r), own.slots, precision, defaultTags);
  }

  const PointInstance = branded('Point');
  const Point = exportedClass('Point', PointInstance, rules.text);
  const pointRecordOf = shape(Point, PointInstance, [
    ...shared,
    ['measurement', {
      get: measurement,
      set(r, value) {
        const text = rules.text(value);
        if (text !== '') r.measurement = text;
      },
    }],
    ['timestamp', { get: rules.timestamp, set: rules.setTimestamp }],
    ['toLineProtocol', toLineProtocol],
  ], function fromMeasurement(m) {
    return new PointInstance(new PointRecord(rules.text(m)));
  });

  const ValuesInstance = branded('PointValues');
  const PointValues = exportedClass('PointValues', ValuesInstance, rules.text);
  shape(PointValues, ValuesInstance, [
    ...shared,
    ['getField', rules.getField],
    ['measurement', { get: measurement }],
    ['setField', rules.setField],
    ['setTimestamp', rules.setTimestamp],
    ['timestamp', { get: rules.timestamp }],
  ], function fromMeasurement(m) {
    return new ValuesInstance(new PointRecord(rules.text(m)));
  });

  return { Point, PointValues, pointRecordOf, kinds: rules.KIND };
}

module.exports = { makePointClasses };
