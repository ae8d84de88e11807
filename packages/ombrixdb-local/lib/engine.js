'use strict';
// The server's one DuckDB instance. Each database is a catalog attached to
// it (in memory, or a file under dataDir), so that a database costs what it
// holds rather than an engine and its threads. With dataDir the instance's
// own catalog is a file there too: the engine's lock on it keeps a second
// server off the same directory.

const path = require('node:path');
const { DuckDBInstance } = require('@duckdb/node-api');

const LOCK_FILE = 'ombrixdb-local.lock';
// Connections kept for reuse beyond those in use.
const MAX_IDLE_CONNECTIONS = 8;

// Queries see time as the stored nanoseconds count: now() and
// current_timestamp give the same type, so that they compare with it.
const QUERY_SESSION = [
  'CREATE TEMP MACRO get_current_timestamp() AS make_timestamp_ns(epoch_ns(system.main.get_current_timestamp()))',
  'CREATE TEMP MACRO now() AS make_timestamp_ns(epoch_ns(system.main.get_current_timestamp()))',
];

class DataDirInUse extends Error {
  constructor(dataDir, cause) {
    const holder = /\(PID (\d+)\)/.exec(cause.message);
    super(`the data directory ${dataDir} is in use by another server${holder ? ` (process ${holder[1]})` : ''}`);
    this.code = 'EBUSY';
  }
}

function sqlString(text) {
  return `'${text.replaceAll("'", "''")}'`;
}

function quoteIdentifier(name) {
  return `"${name.replaceAll('"', '""')}"`;
}

// Connections of one kind, made on demand and kept for the next user.
class ConnectionPool {
  constructor(instance, session = []) {
    this.instance = instance;
    this.session = session;
    this.idle = [];
  }

  async acquire() {
    const idle = this.idle.pop();
    if (idle) return idle;
    const connection = await this.instance.connect();
    for (const statement of this.session) await connection.run(statement);
    return connection;
  }

  release(connection) {
    if (this.idle.length < MAX_IDLE_CONNECTIONS) this.idle.push(connection);
    else connection.closeSync();
  }

  // For a connection whose state is unknown (an interrupted query).
  discard(connection) {
    connection.closeSync();
  }

  close() {
    for (const connection of this.idle.splice(0)) connection.closeSync();
  }
}

class Engine {
  static async open({ dataDir } = {}) {
    let instance;
    try {
      instance = await DuckDBInstance.create(dataDir ? path.join(dataDir, LOCK_FILE) : ':memory:', {
        autoinstall_known_extensions: 'false',
        autoload_known_extensions: 'false',
      });
    } catch (err) {
      if (dataDir && /lock/i.test(err.message)) throw new DataDirInUse(dataDir, err);
      throw err;
    }
    const setup = await instance.connect();
    // Queries may read, never change, the data or the server's files: the
    // engine reaches no file but those under dataDir, and no setting changes.
    if (dataDir) await setup.run(`SET allowed_directories = [${sqlString(path.resolve(dataDir) + path.sep)}]`);
    await setup.run('SET enable_external_access = false');
    await setup.run('SET lock_configuration = true');
    return new Engine(instance, setup);
  }

  constructor(instance, setup) {
    this.instance = instance;
    this.setup = setup; // attaches databases, one at a time
    this.writers = new ConnectionPool(instance);
    this.readers = new ConnectionPool(instance, QUERY_SESSION);
    this.attached = 0;
  }

  // Attaches a catalog (a file, or in memory when `file` is undefined) under
  // a name of its own; user names never reach the engine's catalog names.
  async attach(file) {
    const alias = `db_${++this.attached}`;
    await this.setup.run(`ATTACH ${sqlString(file ?? ':memory:')} AS ${alias}`);
    return alias;
  }

  close() {
    this.writers.close();
    this.readers.close();
    this.setup.closeSync();
    this.instance.closeSync();
  }
}

module.exports = { Engine, DataDirInUse, sqlString, quoteIdentifier };
