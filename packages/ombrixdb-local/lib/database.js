'use strict';
// One database: a catalog of the server's engine holding one table per
// measurement, and the record of those tables that decides how new points
// fit in.

const { WriteBatch, WriteRejected, rejected } = require('./write-batch.js');
const { SeriesTimes } = require('./series-times.js');
const { quoteIdentifier, sqlString } = require('./engine.js');

const TAG_COMMENT = 'tag';
const TIME_COLUMN = 'time';

// Column kinds: "time", "tag", or the kind of a field.
const SQL_TYPES = {
  time: 'TIMESTAMP_NS',
  tag: 'VARCHAR',
  float: 'DOUBLE',
  integer: 'BIGINT',
  uinteger: 'UBIGINT',
  string: 'VARCHAR',
  boolean: 'BOOLEAN',
};
const FIELD_KINDS = new Map([
  ['DOUBLE', 'float'], ['BIGINT', 'integer'], ['UBIGINT', 'uinteger'], ['VARCHAR', 'string'], ['BOOLEAN', 'boolean'],
]);

function kindOf(column) {
  if (column.name === TIME_COLUMN) return 'time';
  if (column.comment === TAG_COMMENT) return 'tag';
  return FIELD_KINDS.get(column.type);
}

class Table {
  constructor(name) {
    this.name = name;
    this.latest = null; // the latest time stored, in nanoseconds, when known
    this.columns = new Map(); // name -> kind, in the table's column order
    this.folded = new Map(); // lower-case name -> name: DuckDB matches names without case
  }

  add(name, kind) {
    this.columns.set(name, kind);
    this.folded.set(name.toLowerCase(), name);
  }

  clone() {
    const copy = new Table(this.name);
    copy.latest = this.latest;
    for (const [name, kind] of this.columns) copy.add(name, kind);
    return copy;
  }
}

class Database {
  // `alias` is the catalog of the engine that holds this database.
  static async open(engine, alias) {
    const db = new Database(engine, alias);
    await db.loadCatalog();
    return db;
  }

  constructor(engine, alias) {
    this.engine = engine;
    this.alias = alias;
    this.tables = new Map(); // name -> Table
    this.foldedTables = new Map(); // lower-case name -> name
    this.queue = Promise.resolve();
    this.series = new Map(); // the line parsers' series, shared by the writes
    this.seriesTimes = new SeriesTimes();
  }

  async loadCatalog() {
    const connection = await this.engine.writers.acquire();
    try {
      const reader = await connection.runAndReadAll(
        `SELECT table_name, column_name, data_type, comment FROM duckdb_columns()
         WHERE database_name = ${sqlString(this.alias)} AND schema_name = 'main' AND NOT internal
         ORDER BY table_name, column_index`);
      for (const [tableName, name, type, comment] of reader.getRows()) {
        if (!this.tables.has(tableName)) this.addTable(new Table(tableName));
        this.tables.get(tableName).add(name, kindOf({ name, type, comment }));
      }
      for (const table of this.tables.values()) {
        const latest = await connection.runAndReadAll(`SELECT epoch_ns(max(time)) FROM ${this.qualified(table.name)}`);
        table.latest = latest.getRows()[0][0] ?? null;
      }
    } finally {
      this.engine.writers.release(connection);
    }
  }

  // The engine's name of one of this database's tables.
  qualified(table) {
    return `${this.alias}.main.${quoteIdentifier(table)}`;
  }

  addTable(table) {
    this.tables.set(table.name, table);
    this.foldedTables.set(table.name.toLowerCase(), table.name);
  }

  // Stores every point of a body or none. `slices` yields the body's text in
  // pieces that end at line ends; writes run one after another.
  write(slices, { precision, now }) {
    const run = this.queue.then(() => this.writeNow(slices, precision, now));
    this.queue = run.catch(() => {});
    return run;
  }

  async writeNow(slices, precision, now) {
    const connection = await this.engine.writers.acquire();
    const batch = new WriteBatch(this, connection, { precision, now });
    try {
      await connection.run('BEGIN TRANSACTION');
      let rest = '';
      for await (const slice of slices) rest = await batch.parse(rest + slice, false);
      await batch.parse(rest, true);
      await batch.finish();
      await connection.run('COMMIT');
    } catch (err) {
      batch.abandon();
      await connection.run('ROLLBACK').catch(() => {});
      throw err;
    } finally {
      this.engine.writers.release(connection);
      this.seriesTimes.endWrite();
    }
    for (const table of batch.tables.values()) this.addTable(table);
    batch.commitTimes();
  }

  // Checks a point against the catalog and the tables `tables` that the write
  // changed so far, adds what it needs to those tables and the statements that
  // make room for it to `ddl`, and returns its table. Throws WriteRejected
  // when it does not fit.
  plan(line, tables, ddl) {
    const table = this.planTable(line, tables, ddl);
    this.planColumns(line, table, ddl);
    return table;
  }

  planTable(line, tables, ddl) {
    const name = line.measurement;
    if (tables.has(name)) return tables.get(name);
    const existing = this.tables.get(name);
    if (existing) {
      const copy = existing.clone();
      tables.set(name, copy);
      return copy;
    }
    checkName(line, name, 'measurement');
    const folded = name.toLowerCase();
    const clash = this.foldedTables.get(folded) ??
      [...tables.keys()].find((other) => other.toLowerCase() === folded);
    if (clash !== undefined) {
      throw rejected(line, `measurement "${name}" differs only in case from the existing measurement "${clash}"`);
    }
    const table = new Table(name);
    table.add(TIME_COLUMN, 'time');
    tables.set(name, table);
    ddl.push(`CREATE TABLE ${this.qualified(name)} (${quoteIdentifier(TIME_COLUMN)} ${SQL_TYPES.time})`);
    return table;
  }

  planColumns(line, table, ddl) {
    const wanted = [];
    for (let i = 0; i < line.tagCount; i++) wanted.push([line.tagKeys[i], 'tag']);
    for (let i = 0; i < line.fieldCount; i++) wanted.push([line.fieldKeys[i], line.fieldTypes[i]]);
    for (const [name, kind] of wanted) {
      const have = table.columns.get(name);
      if (have === kind) continue;
      if (have !== undefined) {
        throw rejected(line, `${describe(name, kind)} conflicts with measurement "${table.name}", where "${name}" is ${describeKind(have, true)}`);
      }
      checkName(line, name, describeKind(kind));
      const clash = table.folded.get(name.toLowerCase());
      if (clash !== undefined) {
        throw rejected(line, `column "${name}" differs only in case from the existing column "${clash}" of measurement "${table.name}"`);
      }
      table.add(name, kind);
      const target = `${this.qualified(table.name)}.${quoteIdentifier(name)}`;
      ddl.push(`ALTER TABLE ${this.qualified(table.name)} ADD COLUMN ${quoteIdentifier(name)} ${SQL_TYPES[kind]}`);
      if (kind === 'tag') ddl.push(`COMMENT ON COLUMN ${target} IS '${TAG_COMMENT}'`);
    }
  }

  // The tag columns of the tables whose names occur in a query (`names`,
  // lower-case); of every table when it names none.
  tagColumns(names) {
    const named = [...names].map((name) => this.tables.get(this.foldedTables.get(name))).filter(Boolean);
    const tags = new Set();
    for (const table of named.length > 0 ? named : this.tables.values()) {
      for (const [column, kind] of table.columns) if (kind === 'tag') tags.add(column);
    }
    return tags;
  }

  // Lets the writes in progress end.
  async close() {
    await this.queue;
  }
}

function describeKind(kind, withArticle = false) {
  const text = kind === 'tag' || kind === 'time' ? kind : `${kind} field`;
  if (!withArticle) return text;
  return kind === 'time' ? 'the time column' : `${/^[aeiou]/.test(text) ? 'an' : 'a'} ${text}`;
}

function describe(name, kind) {
  return `${describeKind(kind)} "${name}"`;
}

// The engine cannot name a table or column with a NUL character.
function checkName(line, name, what) {
  if (name.includes('\0')) throw rejected(line, `${what} name "${name.replaceAll('\0', '\\0')}" holds a NUL character`);
}

module.exports = { Database, WriteRejected };
