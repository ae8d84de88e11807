'use strict';
// One database: a DuckDB instance holding one table per measurement, and the
// catalog of those tables that decides how new points fit in.

const { DuckDBInstance, DuckDBTimestampNanosecondsValue } = require('@duckdb/node-api');
const { prepareQuery, QueryRejected } = require('./query-guard.js');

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

const MIN_TIME = DuckDBTimestampNanosecondsValue.Min.nanos;
const MAX_TIME = DuckDBTimestampNanosecondsValue.Max.nanos;

// Queries may read, never change, the data or the server's files.
const ENGINE_CONFIG = {
  enable_external_access: 'false',
  autoinstall_known_extensions: 'false',
  autoload_known_extensions: 'false',
  lock_configuration: 'true',
};

// A write that does not fit the stored data; answered with 400.
class WriteRejected extends Error {}

function quoteIdentifier(name) {
  return `"${name.replaceAll('"', '""')}"`;
}

function kindOf(column) {
  if (column.name === TIME_COLUMN) return 'time';
  if (column.comment === TAG_COMMENT) return 'tag';
  return FIELD_KINDS.get(column.type);
}

class Table {
  constructor(name) {
    this.name = name;
    this.columns = new Map(); // name -> kind, in the table's column order
    this.folded = new Map(); // lower-case name -> name: DuckDB matches names without case
  }

  add(name, kind) {
    this.columns.set(name, kind);
    this.folded.set(name.toLowerCase(), name);
  }

  clone() {
    const copy = new Table(this.name);
    for (const [name, kind] of this.columns) copy.add(name, kind);
    return copy;
  }
}

class Database {
  static async open(path) {
    const instance = await DuckDBInstance.create(path, ENGINE_CONFIG);
    const connection = await instance.connect();
    const db = new Database(instance, connection);
    await db.loadCatalog();
    return db;
  }

  constructor(instance, connection) {
    this.instance = instance;
    this.connection = connection; // used by writes only, one at a time
    this.tables = new Map(); // name -> Table
    this.foldedTables = new Map(); // lower-case name -> name
    this.queue = Promise.resolve();
    this.queries = new Set(); // { connection, closed } of running queries
  }

  async loadCatalog() {
    const reader = await this.connection.runAndReadAll(
      `SELECT table_name, column_name, data_type, comment FROM duckdb_columns()
       WHERE database_name = current_database() AND schema_name = 'main' AND NOT internal
       ORDER BY table_name, column_index`);
    for (const [tableName, name, type, comment] of reader.getRows()) {
      if (!this.tables.has(tableName)) this.addTable(new Table(tableName));
      this.tables.get(tableName).add(name, kindOf({ name, type, comment }));
    }
  }

  addTable(table) {
    this.tables.set(table.name, table);
    this.foldedTables.set(table.name.toLowerCase(), table.name);
  }

  // Stores every point or none. Writes run one after another.
  write(points, now) {
    const run = this.queue.then(() => this.writeNow(points, now));
    this.queue = run.catch(() => {});
    return run;
  }

  async writeNow(points, now) {
    if (points.length === 0) return;
    const plan = this.plan(points);
    const c = this.connection;
    await c.run('BEGIN TRANSACTION');
    try {
      for (const statement of plan.ddl) await c.run(statement);
      for (const [table, rows] of plan.rows) await this.append(table, rows, now);
      await c.run('COMMIT');
    } catch (err) {
      await c.run('ROLLBACK').catch(() => {});
      throw err;
    }
    for (const table of plan.tables.values()) this.addTable(table);
  }

  // Checks the points against the catalog and lists the statements that make
  // room for them, without touching the engine.
  plan(points) {
    const tables = new Map(); // changed or new tables, by name
    const ddl = [];
    const rows = new Map(); // Table -> points
    for (const point of points) {
      const table = this.planTable(point, tables, ddl);
      this.planColumns(point, table, ddl);
      if (point.timestamp !== null && (point.timestamp < MIN_TIME || point.timestamp > MAX_TIME)) {
        throw rejected(point, `timestamp ${point.timestamp} is outside the storable range`);
      }
      if (!rows.has(table)) rows.set(table, []);
      rows.get(table).push(point);
    }
    return { tables, ddl, rows };
  }

  planTable(point, tables, ddl) {
    const name = point.measurement;
    if (tables.has(name)) return tables.get(name);
    const existing = this.tables.get(name);
    if (existing) {
      const copy = existing.clone();
      tables.set(name, copy);
      return copy;
    }
    checkName(point, name, 'measurement');
    const folded = name.toLowerCase();
    const clash = this.foldedTables.get(folded) ??
      [...tables.keys()].find((other) => other.toLowerCase() === folded);
    if (clash !== undefined) {
      throw rejected(point, `measurement "${name}" differs only in case from the existing measurement "${clash}"`);
    }
    const table = new Table(name);
    table.add(TIME_COLUMN, 'time');
    tables.set(name, table);
    ddl.push(`CREATE TABLE ${quoteIdentifier(name)} (${quoteIdentifier(TIME_COLUMN)} ${SQL_TYPES.time})`);
    return table;
  }

  planColumns(point, table, ddl) {
    const wanted = [...[...point.tags.keys()].map((name) => [name, 'tag']),
      ...[...point.fields].map(([name, field]) => [name, field.type])];
    for (const [name, kind] of wanted) {
      const have = table.columns.get(name);
      if (have === kind) continue;
      if (have !== undefined) {
        throw rejected(point, `${describe(name, kind)} conflicts with measurement "${table.name}", where "${name}" is ${describeKind(have, true)}`);
      }
      checkName(point, name, describeKind(kind));
      const clash = table.folded.get(name.toLowerCase());
      if (clash !== undefined) {
        throw rejected(point, `column "${name}" differs only in case from the existing column "${clash}" of measurement "${table.name}"`);
      }
      table.add(name, kind);
      const target = `${quoteIdentifier(table.name)}.${quoteIdentifier(name)}`;
      ddl.push(`ALTER TABLE ${quoteIdentifier(table.name)} ADD COLUMN ${quoteIdentifier(name)} ${SQL_TYPES[kind]}`);
      if (kind === 'tag') ddl.push(`COMMENT ON COLUMN ${target} IS '${TAG_COMMENT}'`);
    }
  }

  async append(table, points, now) {
    const appender = await this.connection.createAppender(table.name);
    try {
      for (const point of points) {
        for (const [name, kind] of table.columns) {
          if (kind === 'time') {
            appender.appendTimestampNanoseconds(new DuckDBTimestampNanosecondsValue(point.timestamp ?? now));
          } else if (kind === 'tag') {
            appendValue(appender, 'string', point.tags.get(name));
          } else {
            appendValue(appender, kind, point.fields.get(name)?.value);
          }
        }
        appender.endRow();
      }
      appender.flushSync();
    } finally {
      appender.closeSync();
    }
  }

  // Prepares a query in a read-only transaction of its own connection (closing
  // the connection rolls it back) and binds the named parameters that it uses.
  // Returns { result, tagColumns, interrupt, close }, where tagColumns are the
  // names of the tags of the tables that the query reads; the caller must call
  // close() when it is done with the result.
  async query(sql, params) {
    const connection = await this.instance.connect();
    let closed = false;
    let markClosed;
    const entry = { connection, closed: new Promise((resolve) => { markClosed = resolve; }) };
    const close = () => {
      if (closed) return;
      closed = true;
      this.queries.delete(entry);
      connection.closeSync();
      markClosed();
    };
    this.queries.add(entry);
    try {
      await connection.run('BEGIN TRANSACTION READ ONLY');
      const statement = await prepareQuery(connection, sql);
      for (let i = 1; i <= statement.parameterCount; i++) {
        const value = params.get(statement.parameterName(i));
        if (value !== undefined) statement.bindVarchar(i, value);
      }
      let result;
      try {
        result = await statement.stream();
      } catch (err) {
        throw new QueryRejected(err.message);
      }
      return { result, tagColumns: this.tagColumns(connection, sql), close, interrupt: () => connection.interrupt() };
    } catch (err) {
      close();
      throw err;
    }
  }

  // The engine names the tables of a query, except of one with parameters:
  // then the tags of every table count.
  tagColumns(connection, sql) {
    const named = connection.getTableNames(sql, false)
      .map((name) => this.tables.get(name) ?? this.tables.get(this.foldedTables.get(name.toLowerCase())))
      .filter(Boolean);
    const tags = new Set();
    for (const table of named.length > 0 ? named : this.tables.values()) {
      for (const [column, kind] of table.columns) if (kind === 'tag') tags.add(column);
    }
    return tags;
  }

  // Running queries are interrupted, and their readers close them; a
  // connection is never closed under a read in flight.
  async close() {
    await this.queue;
    for (const { connection } of this.queries) connection.interrupt();
    await Promise.all([...this.queries].map((entry) => entry.closed));
    this.connection.closeSync();
    this.instance.closeSync();
  }
}

function appendValue(appender, kind, value) {
  if (value === undefined) return appender.appendNull();
  switch (kind) {
    case 'float': return appender.appendDouble(value);
    case 'integer': return appender.appendBigInt(value);
    case 'uinteger': return appender.appendUBigInt(value);
    case 'boolean': return appender.appendBoolean(value);
    default: return appender.appendVarchar(value);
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
function checkName(point, name, what) {
  if (name.includes('\0')) throw rejected(point, `${what} name "${name.replaceAll('\0', '\\0')}" holds a NUL character`);
}

function rejected(point, reason) {
  const err = new WriteRejected(`line ${point.lineNumber}: ${reason}`);
  err.lineNumber = point.lineNumber;
  return err;
}

module.exports = { Database, WriteRejected };
