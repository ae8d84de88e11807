'use strict';
// The `lines` of a write as the parts the native side copies into one body:
// runs of strings joined by line feeds (in slices of at most `sliceLines`)
// and Point objects as they are, formatted natively. The native side puts
// one line feed between parts. Gives -1 - i for the first element i that is
// neither a string nor a Point.
const join = Array.prototype.join;
const slice = Array.prototype.slice;
const push = Array.prototype.push;

function makeJoinLines(Point) {
  return function joinLines(lines, sliceLines) {
    const parts = [];
    let run = 0;  // first string of the current run
    const endRun = (end) => {
      for (let from = run; from < end; from += sliceLines) {
        push.call(parts, join.call(slice.call(lines, from, Math.min(end, from + sliceLines)), '\n'));
      }
    };
    for (let i = 0; i < lines.length; i++) {
      const item = lines[i];
      if (typeof item === 'string') continue;
      if (!(item instanceof Point)) return -1 - i;
      endRun(i);
      push.call(parts, item);
      run = i + 1;
    }
    endRun(lines.length);
    return parts;
  };
}

module.exports = { makeJoinLines };
