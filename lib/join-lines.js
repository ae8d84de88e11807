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

  // The records of lines[from, end) that are points, in order; strings stay.
  function take(lines, from) {
    const items = [];
    let units = 0;
    let i = from;
    for (; i < lines.length && units < BATCH_UNITS && items.length < BATCH_PIECES * RUN_LINES; i++) {
      const item = lines[i];
      if (typeof item === 'string') {
        units += item.length;
        items.push(item);
        continue;
      }
      const record = pointRecordOf(item);
      if (record.fields.length === 0) {
        throw codedError('InvalidArg', `The Point at index ${i} of the lines has no fields, so it makes no line`);
      }
      units += 64;  // about a line's worth
      items.push(record);
    }
    return { items, end: i };
  }

  return function joinLines(lines, from) {
    const units = from === 0 ? check(lines) : 0;
    // Reading the elements can run the caller's code; the encoding runs none,
    // so the sink is read as it was left.
    const { items, end } = take(lines, from);
    sink.reset();
    const pieces = [];
    let text = '';
    let run = 0;     // first string of the current run
    let points = 0;  // points since the last piece
    const endRun = (i) => {
      if (run < i) pieces.push(join.call(slice.call(items, run, i), '\n'));
    };
    for (let i = 0; i < items.length; i++) {
      const item = items[i];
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
      endRun(i);
      run = i + 1;
      text += sink.encode(item);
      points++;
    }
    if (points !== 0) pieces.push(points);
    else endRun(items.length);
    return new LinesBatch(end, units, pieces, text, sink.buffer);
  };
}

module.exports = { makeJoinLines, LinesBatch };
