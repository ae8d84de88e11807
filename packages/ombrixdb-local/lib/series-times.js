'use strict';
// Whether a write holds two points of one series at one time. Each series
// (measurement and tag set, in any tag order) remembers the time of its last
// point in the current write; a point not later than that may repeat a time
// and makes the write merge its rows. Times are two 32-bit words, high
// (signed) and low, as the line parser reads them.

// Series kept across writes; past this the record starts afresh.
const MAX_SERIES = 100000;

const later = (high, low, thanHigh, thanLow) => high > thanHigh || (high === thanHigh && low > thanLow);

class SeriesTimes {
  constructor() {
    this.byKey = new Map(); // canonical series text -> { write, high, low }
    this.epoch = 0; // changes when byKey starts afresh
    this.write = 1;
  }

  // True when the point may repeat the time of an earlier point of its series
  // in this write. `line.series`, the parser's record of the series, keeps
  // the state found for it.
  repeats(line, high, low) {
    const entry = line.series;
    let state = entry !== null && entry.timesEpoch === this.epoch ? entry.times : undefined;
    if (state === undefined) {
      state = this.stateOf(line);
      if (entry !== null) {
        entry.times = state;
        entry.timesEpoch = this.epoch;
      }
    }
    const repeated = state.write === this.write && !later(high, low, state.high, state.low);
    state.write = this.write;
    state.high = high;
    state.low = low;
    return repeated;
  }

  stateOf(line) {
    const tags = [];
    for (let i = 0; i < line.tagCount; i++) tags.push([line.tagKeys[i], line.tagValues[i]]);
    tags.sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
    const key = JSON.stringify([line.measurement, tags]);
    let state = this.byKey.get(key);
    if (state === undefined) {
      state = { write: 0, high: 0, low: 0 };
      this.byKey.set(key, state);
    }
    return state;
  }

  endWrite() {
    this.write++;
    if (this.byKey.size > MAX_SERIES) {
      this.byKey.clear();
      this.epoch++;
    }
  }
}

module.exports = { SeriesTimes, later };
