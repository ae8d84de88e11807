'use strict';
// Runs checked query texts against a database: a limited number at once,
// each on a pooled connection of the server's engine in a read-only
// transaction of its own, with the text prepared (and so parsed) once. An
// aborted query stops waiting, or is interrupted inside the engine.

const { QuerySlots, QueryAborted } = require('./query-slots.js');
const { checkStatement, QueryRejected } = require('./query-guard.js');

async function engineStep(step) {
  try {
    return await step();
  } catch (err) {
    throw new QueryRejected(err.message);
  }
}

class QueryRunner {
  constructor(engine, { running, waiting }) {
    this.engine = engine;
    this.slots = new QuerySlots({ running, waiting });
    this.active = new Set(); // { interrupt, closed } of the queries holding a slot
  }

  // Resolves to { result, tagColumns, close() } once the result streams; the
  // caller must call close() when it is done with it. `checked` is what the
  // text check returned.
  async start(db, sql, params, checked, signal) {
    const release = await this.slots.acquire(signal);
    const pool = this.engine.readers;
    let connection;
    let statement;
    let interrupted = false;
    let markClosed;
    const entry = { closed: new Promise((resolve) => { markClosed = resolve; }) };
    entry.interrupt = () => {
      interrupted = true;
      connection?.interrupt();
    };
    const close = () => {
      if (!this.active.delete(entry)) return;
      signal.removeEventListener('abort', entry.interrupt);
      statement?.destroySync();
      release();
      markClosed();
      if (!connection) return;
      if (interrupted) pool.discard(connection);
      else connection.run('ROLLBACK').then(() => pool.release(connection), () => pool.discard(connection));
    };
    this.active.add(entry);
    // The call may have been cancelled while its turn came.
    if (signal.aborted) interrupted = true;
    else signal.addEventListener('abort', entry.interrupt, { once: true });
    try {
      connection = await pool.acquire();
      if (interrupted) throw new QueryAborted();
      await connection.run(`USE ${db.alias}; BEGIN TRANSACTION READ ONLY`);
      statement = await engineStep(() => connection.prepare(sql));
      checkStatement(statement.statementType, checked);
      for (let i = 1; i <= statement.parameterCount; i++) {
        const value = params.get(statement.parameterName(i));
        if (value !== undefined) statement.bindVarchar(i, value);
      }
      if (interrupted) throw new QueryAborted();
      // Begun here, at once: the engine forgets an interrupt that comes
      // before a query begins, and stream() would begin it only once a thread
      // of the pool takes it up, so a cancel in between would be lost.
      const result = await engineStep(() => statement.startStream().getResult());
      return { result, tagColumns: db.tagColumns(checked.names), close };
    } catch (err) {
      close();
      throw interrupted ? new QueryAborted() : err;
    }
  }

  // Interrupts every query and waits until their readers have closed them.
  async stop() {
    const active = [...this.active];
    for (const entry of active) entry.interrupt();
    await Promise.all(active.map((entry) => entry.closed));
  }
}

module.exports = { QueryRunner, QueryAborted };
