'use strict';
// The `lines` of a write handed to the native side a batch at a time, so that
// no joined copy of the whole body is ever held beside the body itself.
// joinLines(lines, from) gives the LinesBatch that starts at `from`; the
// native side (src/write/join_lines.cc) copies its pieces in order, one line
// feed between neighbours, and calls again from `end` while lines remain.
const { codedError } = require('./errors.js');
const { PointSink } = require('./point-encoding.js');

const RUN_LINES = 1024;
const BATCH_UNITS = 1 << 20;
const BATCH_PIECES = 4096;
const join = Array.prototype.join;
const slice = Array.prototype.slice;

class LinesBatch {
  constructor(end, units, pieces, text, slots) {
    this.end = end;        // index in lines after the last element of the batch
    this.units = units;    // from 0 only: the UTF-16 units of all the strings, for sizing the body
    this.pieces = pieces;  // strings (runs of lines joined by line feeds) and numbers: that many points, next in text
    this.text = text;      // the batch's points, encoded
    this.slots = slots;
  }
}

function makeJoinLines(natives, { Point, pointRecordOf, kinds }) {
  const sink = new PointSink(natives, kinds);

  // Every element must be a string or a Point before anything is read; the
  // first that is neither fails as its conversion to text does.
  function check(lines) {
    let units = 0;
    for (let i = 0; i < lines.length; i++) {
      const item = lines[i];
      if (typeof item === 'string') units += item.length;
      else if (!(item instanceof Point)) natives.textOf(item);
    }
    return units;
  }

  // Points' slots go to `out`; a write made while the lines are read (by a
  // getter of theirs) gets a sink of its own.
  function batchOf(lines, from, out) {
    const units = from === 0 ? check(lines) : 0;
    out.reset();
    const pieces = [];
    let text = '';
    let batchUnits = 0;
    let run = from;  // first string of the current run
    let points = 0;  // points since the last piece
    const endRun = (i) => {
      if (run === i) return;
      const joined = join.call(slice.call(lines, run, i), '\n');
      batchUnits += joined.length;
      pieces.push(joined);
    };
    let i = from;
    for (; i < lines.length && batchUnits < BATCH_UNITS && pieces.length < BATCH_PIECES; i++) {
      const item = lines[i];
      if (typeof item === 'string') {
        if (points !== 0) {
          pieces.push(points);
          points = 0;
          run = i;
        } else if (i - run === RUN_LINES) {
          endRun(i);
          run = i;
        }
        continue;
      }
      const record = pointRecordOf(item);
      if (record.fields.length === 0) {
        throw codedError('InvalidArg', `The Point at index ${i} of the lines has no fields, so it makes no line`);
      }
      endRun(i);
      run = i + 1;
      const encoded = out.encode(record);
      batchUnits += encoded.length;
      text += encoded;
      points++;
    }
    if (points !== 0) pieces.push(points);
    else endRun(i);
    return new LinesBatch(i, units, pieces, text, out.buffer);
  }

  let busy = false;
  return function joinLines(lines, from) {
    const nested = busy;
    busy = true;
    try {
      return batchOf(lines, from, nested ? new PointSink(natives, kinds) : sink);
    } finally {
      busy = nested;
    }
  };
}

module.exports = { makeJoinLines };
