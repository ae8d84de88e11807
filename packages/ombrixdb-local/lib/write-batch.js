'use strict';
// One write in its transaction: parses the body slice by slice and appends
// each point to its table as it is read, so memory follows a slice, not the
// body. A point that needs a new table or column stops the parser; the
// tables are altered and parsing resumes at that point. A point that does not
// fit the stored data ends the write with WriteRejected. Points of one series
// at one time become one row, whose fields are the union of theirs, the later
// value winning: a write whose points may repeat a time merges its rows before
// it commits.

const { DuckDBTimestampNanosecondsValue } = require('@duckdb/node-api');
const { LineParser } = require('./line-protocol.js');
const { TableAppender } = require('./table-appender.js');
const { later } = require('./series-times.js');
const { quoteIdentifier } = require('./engine.js');

const MIN_TIME = DuckDBTimestampNanosecondsValue.Min.nanos;
const MAX_TIME = DuckDBTimestampNanosecondsValue.Max.nanos;

// A write that does not fit the stored data; answered with 400.
class WriteRejected extends Error {}

const toBig = (high, low) => BigInt(high) * 4294967296n + BigInt(low);

// The times a write gives one table, and whether two points may share one.
class TimeSpan {
  constructor(high, low) {
    this.minHigh = high;
    this.minLow = low;
    this.maxHigh = high;
    this.maxLow = low;
    this.repeats = false;
  }

  add(high, low) {
    if (later(this.minHigh, this.minLow, high, low)) {
      this.minHigh = high;
      this.minLow = low;
    }
    if (later(high, low, this.maxHigh, this.maxLow)) {
      this.maxHigh = high;
      this.maxLow = low;
    }
  }

  get min() {
    return toBig(this.minHigh, this.minLow);
  }

  get max() {
    return toBig(this.maxHigh, this.maxLow);
  }
}

function rejected(line, reason) {
  const err = new WriteRejected(`line ${line.lineNumber}: ${reason}`);
  err.lineNumber = line.lineNumber;
  return err;
}

class WriteBatch {
  // `db` holds the committed tables and plans changes to them; `connection`
  // has the write's transaction open.
  constructor(db, connection, { precision, now }) {
    this.db = db;
    this.connection = connection;
    this.parser = new LineParser({ precision, series: db.series });
    this.now = now;
    this.nowHigh = Number(BigInt.asIntN(32, now >> 32n));
    this.nowLow = Number(BigInt.asUintN(32, now));
    this.spans = new Map(); // measurement -> TimeSpan
    this.tables = new Map(); // tables this write creates or changes, by name
    this.appenders = new Map(); // measurement -> TableAppender
    this.refused = null; // { table, ddl } that the refused line waits for
    this.tagColumns = [];
    this.fieldColumns = [];
    this.onLine = (line) => this.append(line);
  }

  // Parses and appends the complete lines of `text`; returns the rest (the
  // start of a line that continues in the next slice).
  async parse(text, final) {
    let pos = 0;
    for (;;) {
      pos = this.parser.parse(text, pos, final, this.onLine);
      if (this.refused === null) return text.slice(pos);
      await this.makeRoom(this.refused);
      this.refused = null;
    }
  }

  table(name) {
    return this.tables.get(name) ?? this.db.tables.get(name);
  }

  append(line) {
    let appender = this.appenders.get(line.measurement);
    if (appender === undefined) {
      const table = this.table(line.measurement);
      if (table === undefined) return this.refuse(line);
      appender = this.open(table);
    }
    const tagColumns = this.tagColumns;
    const fieldColumns = this.fieldColumns;
    for (let i = 0; i < line.tagCount; i++) {
      const column = appender.column(line.tagKeys[i]);
      if (column === undefined || column.kind !== 'tag') return this.refuse(line);
      tagColumns[i] = column;
    }
    for (let i = 0; i < line.fieldCount; i++) {
      const column = appender.column(line.fieldKeys[i]);
      if (column === undefined || column.kind !== line.fieldTypes[i]) return this.refuse(line);
      fieldColumns[i] = column;
    }
    // A time read as two words is below 9e18 and not negative: storable.
    const time = line.hasTime ? line.big : this.now;
    if (time !== null && (time < MIN_TIME || time > MAX_TIME)) {
      throw rejected(line, `timestamp ${time} is outside the storable range`);
    }
    const row = appender.rows;
    for (let i = 0; i < line.tagCount; i++) {
      tagColumns[i].values[row] = line.tagValues[i];
      tagColumns[i].setAt = row;
    }
    for (let i = 0; i < line.fieldCount; i++) {
      const column = fieldColumns[i];
      const value = line.fieldValues[i];
      if (value === null) column.setNumber(row, line.fieldNumbers[i]);
      else column.values[row] = column.kind === 'boolean' ? (value ? 1 : 0) : value;
      column.setAt = row;
    }
    if (time === null) {
      appender.endRowWords(line.timeHigh, line.timeLow);
      this.noteTime(line, line.timeHigh, line.timeLow);
    } else {
      appender.endRow(time);
      if (time === this.now) this.noteTime(line, this.nowHigh, this.nowLow);
      else this.noteTime(line, Number(BigInt.asIntN(32, time >> 32n)), Number(BigInt.asUintN(32, time)));
    }
    return true;
  }

  noteTime(line, high, low) {
    let span = this.spans.get(line.measurement);
    if (span === undefined) {
      span = new TimeSpan(high, low);
      this.spans.set(line.measurement, span);
    } else {
      span.add(high, low);
    }
    if (this.db.seriesTimes.repeats(line, high, low)) span.repeats = true;
  }

  // Throws when the line conflicts with the tables; otherwise stops the
  // parser until the tables have room for it.
  refuse(line) {
    const ddl = [];
    const table = this.db.plan(line, this.tables, ddl);
    this.refused = { table, ddl };
    return false;
  }

  async makeRoom({ table, ddl }) {
    this.closeAppender(table.name);
    for (const statement of ddl) await this.connection.run(statement);
    this.open(table);
  }

  open(table) {
    const appender = new TableAppender(this.connection.connection, this.db.alias, table.name, [...table.columns]);
    this.appenders.set(table.name, appender);
    return appender;
  }

  closeAppender(name) {
    const appender = this.appenders.get(name);
    if (appender === undefined) return;
    this.appenders.delete(name);
    appender.close();
  }

  // Everything appended reaches the transaction, and the rows of a series at
  // one time become one.
  async finish() {
    for (const name of [...this.appenders.keys()]) this.closeAppender(name);
    for (const [name, span] of this.spans) {
      const { latest } = this.table(name);
      if (span.repeats || (latest !== null && span.min <= latest)) await this.merge(this.table(name), span.min);
    }
  }

  // Replaces the rows of each series and time at or after `from` that occur
  // more than once by one row: per field the value of the last row (by row
  // id, which follows the order of appending) that has one.
  async merge(table, from) {
    const target = this.db.qualified(table.name);
    const tags = [...table.columns].filter(([, kind]) => kind === 'tag').map(([name]) => quoteIdentifier(name));
    const fields = [...table.columns].filter(([, kind]) => kind !== 'tag' && kind !== 'time').map(([name]) => quoteIdentifier(name));
    const latest = fields.map((f) => `arg_max(${f}, rowid) FILTER (WHERE ${f} IS NOT NULL) AS ${f}`);
    const same = ['"time"', ...tags].map((c) => `t.${c} IS NOT DISTINCT FROM m.${c}`).join(' AND ');
    const c = this.connection;
    await c.run(`CREATE OR REPLACE TEMP TABLE merged_rows AS SELECT ${[...tags, '"time"', ...latest].join(', ')}
      FROM ${target} WHERE "time" >= make_timestamp_ns(${from}) GROUP BY ALL HAVING count(*) > 1`);
    await c.run(`DELETE FROM ${target} AS t USING merged_rows AS m WHERE ${same}`);
    await c.run(`INSERT INTO ${target} BY NAME SELECT * FROM merged_rows`);
    await c.run('DROP TABLE merged_rows');
  }

  // After the commit: the tables know their latest times.
  commitTimes() {
    for (const [name, span] of this.spans) {
      const table = this.db.tables.get(name);
      if (table.latest === null || span.max > table.latest) table.latest = span.max;
    }
  }

  abandon() {
    for (const appender of this.appenders.values()) appender.abandon();
    this.appenders.clear();
  }
}

module.exports = { WriteBatch, WriteRejected, rejected };
