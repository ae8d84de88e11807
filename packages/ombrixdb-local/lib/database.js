'use strict';
// One database: a DuckDB instance holding one table per measurement, and the
// catalog of those tables that decides how new points fit in.

const { DuckDBInstance } = require('@duckdb/node-api');
const { prepareQuery, QueryRejected } = require('./query-guard.js');
const { WriteBatch, WriteRejected, rejected } = require('./write-batch.js');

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

// Queries may read, never change, the data or the server's files.
const ENGINE_CONFIG = {
  enable_external_access: 'false',
  autoinstall_known_extensions: 'false',
  autoload_known_extensions: 'false',
  lock_configuration: 'true',
};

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
    this.series = new Map(); // the line parsers' series, shared by the writes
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

  // Stores every point of a body or none. `slices` yields the body's text in
  // pieces that end at line ends; writes run one after another.
  write(slices, { precision, now }) {
    const run = this.queue.then(() => this.writeNow(slices, precision, now));
    this.queue = run.catch(() => {});
    return run;
  }

  async writeNow(slices, precision, now) {
    const c = this.connection;
    const batch = new WriteBatch(this, c, { precision, now });
    await c.run('BEGIN TRANSACTION');
    try {
      let rest = '';
      for await (const slice of slices) rest = await batch.parse(rest + slice, false);
      await batch.parse(rest, true);
      batch.finish();
      await c.run('COMMIT');
    } catch (err) {
      batch.abandon();
      await c.run('ROLLBACK').catch(() => {});
      throw err;
    }
    for (const table of batch.tables.values()) this.addTable(table);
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
    ddl.push(`CREATE TABLE ${quoteIdentifier(name)} (${quoteIdentifier(TIME_COLUMN)} ${SQL_TYPES.time})`);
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
      const target = `${quoteIdentifier(table.name)}.${quoteIdentifier(name)}`;
      ddl.push(`ALTER TABLE ${quoteIdentifier(table.name)} ADD COLUMN ${quoteIdentifier(name)} ${SQL_TYPES[kind]}`);
      if (kind === 'tag') ddl.push(`COMMENT ON COLUMN ${target} IS '${TAG_COMMENT}'`);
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
