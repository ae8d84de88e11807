'use strict';
// The `lines` of a write handed to the native side a batch at a time, so that
// no joined copy of the whole body is ever held beside the body itself.
// joinLines(lines, from) gives [next, units, ...pieces]: the pieces cover
// lines[from, next) and are runs of strings joined by line feeds (at most
// RUN_LINES each) and Point objects as they are; the native side copies each
// piece at once, puts one line feed between pieces and calls again while next
// is short of lines.length. With from 0 every element is checked first and
// units is the strings' total length in UTF-16 units, for sizing the body.
// next is -1 - i when element i is neither a string nor a Point.
const RUN_LINES = 1024;
const BATCH_UNITS = 1 << 20;
const BATCH_PIECES = 4096;
const join = Array.prototype.join;
const slice = Array.prototype.slice;
const push = Array.prototype.push;

function makeJoinLines(Point) {
  function check(lines) {
    let units = 0;
    for (let i = 0; i < lines.length; i++) {
      const item = lines[i];
      if (typeof item === 'string') units += item.length;
      else if (!(item instanceof Point)) return -1 - i;
    }
    return units;
  }

  return function joinLines(lines, from) {
    const units = from === 0 ? check(lines) : 0;
    if (units < 0) return [units, 0];
    const batch = [0, units];
    let batchUnits = 0;
    let run = from;  // first string of the current run
    let i = from;
    const endRun = () => {
      if (run === i) return;
      const text = join.call(slice.call(lines, run, i), '\n');
      batchUnits += text.length;
      push.call(batch, text);
    };
    for (; i < lines.length && batchUnits < BATCH_UNITS && batch.length < BATCH_PIECES; i++) {
      const item = lines[i];
      if (typeof item === 'string') {
        if (i - run === RUN_LINES) {
          endRun();
          run = i;
        }
        continue;
      }
      if (!(item instanceof Point)) return [-1 - i, 0];
      endRun();
      push.call(batch, item);
      run = i + 1;
    }
    endRun();
    batch[0] = i;
    return batch;
  };
}

module.exports = { makeJoinLines };
