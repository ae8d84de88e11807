'use strict';
// Decides whether a query may run. Queries read and never change anything:
// they run in a read-only transaction (the engine refuses every write, also
// those that EXPLAIN ANALYZE would run), and what the transaction cannot
// stop is refused here, before the query runs: statements other than SELECT,
// an EXPLAIN of anything but a SELECT (EXPLAIN ANALYZE runs what it explains:
// PRAGMA, CALL, CHECKPOINT, LOAD reach beyond the transaction), and the table
// functions that change the engine itself.

const { StatementType } = require('@duckdb/node-api');

// Table functions with effects beyond the query. enable_logging to a file
// aborts the whole process when file access is off; query() and
// json_execute_serialized_sql() run SQL text that no check here would see.
const ENGINE_WIDE_TABLE_FUNCTIONS = new Set([
  'enable_logging', 'disable_logging', 'truncate_duckdb_logs', 'checkpoint', 'force_checkpoint',
  'enable_profiling', 'disable_profiling', 'enable_profile', 'disable_profile',
  'query', 'json_execute_serialized_sql',
]);

// A query the engine or this guard refuses; its message says why.
class QueryRejected extends Error {}

async function engine(step) {
  try {
    return await step();
  } catch (err) {
    throw new QueryRejected(err.message);
  }
}

// Prepares `sql` on `connection` when it may run; the caller owns the result.
async function prepareQuery(connection, sql) {
  const statement = await engine(() => connection.prepare(sql));
  try {
    if (statement.statementType === StatementType.SELECT) {
      await checkTableFunctions(connection, sql);
    } else if (statement.statementType === StatementType.EXPLAIN) {
      await checkExplained(connection, sql);
    } else {
      throw new QueryRejected('only SELECT and EXPLAIN statements can be queried');
    }
  } catch (err) {
    statement.destroySync();
    throw err;
  }
  return statement;
}

// The engine does not say what an EXPLAIN wraps, so the wrapped text is cut
// out here and prepared on its own; it must be a SELECT. After EXPLAIN, a
// parenthesis opens either an option list or a parenthesized SELECT: both
// readings are checked, and a non-SELECT statement never starts with one.
async function checkExplained(connection, sql) {
  let pos = skipTrivia(sql, 0);
  if (!isWordAt(sql, pos, 'explain')) throw new QueryRejected('EXPLAIN can only explain a SELECT statement');
  pos = skipTrivia(sql, pos + 'explain'.length);
  const candidates = [];
  if (isWordAt(sql, pos, 'analyze') || isWordAt(sql, pos, 'analyse')) {
    candidates.push(sql.slice(pos + 'analyze'.length));
  } else {
    if (sql[pos] === '(') {
      const end = closingParenthesis(sql, pos);
      if (end !== -1) candidates.push(sql.slice(end + 1));
    }
    candidates.push(sql.slice(pos));
  }
  const selects = [];
  for (const text of candidates) if (await isSelect(connection, text)) selects.push(text);
  if (selects.length === 0) throw new QueryRejected('EXPLAIN can only explain a SELECT statement');
  for (const text of selects) await checkTableFunctions(connection, text);
}

async function isSelect(connection, text) {
  let statement;
  try {
    statement = await connection.prepare(text);
  } catch {
    return false;
  }
  const select = statement.statementType === StatementType.SELECT;
  statement.destroySync();
  return select;
}

// Walks the engine's own syntax tree of the SELECT for table function calls.
async function checkTableFunctions(connection, sql) {
  // The function takes a constant only, not a parameter.
  const literal = `'${sql.replaceAll("'", "''")}'`;
  const reader = await engine(() => connection.runAndReadAll(`SELECT json_serialize_sql(${literal})`));
  const tree = JSON.parse(reader.getRows()[0][0]);
  if (tree.error) throw new QueryRejected(`query cannot be checked: ${tree.error_message}`);
  const pending = [tree];
  while (pending.length > 0) {
    const node = pending.pop();
    if (node.type === 'TABLE_FUNCTION' && typeof node.function?.function_name === 'string') {
      const name = node.function.function_name.toLowerCase();
      if (ENGINE_WIDE_TABLE_FUNCTIONS.has(name)) {
        throw new QueryRejected(`the table function ${name}() is not available to queries`);
      }
    }
    for (const value of Object.values(node)) if (value !== null && typeof value === 'object') pending.push(value);
  }
}

// Skips white space and comments; block comments nest, as the engine's do.
function skipTrivia(sql, from) {
  let pos = from;
  for (;;) {
    while (pos < sql.length && /\s/.test(sql[pos])) pos++;
    if (sql.startsWith('--', pos)) {
      const end = sql.indexOf('\n', pos);
      pos = end === -1 ? sql.length : end + 1;
    } else if (sql.startsWith('/*', pos)) {
      let depth = 0;
      while (pos < sql.length) {
        if (sql.startsWith('/*', pos)) {
          depth++;
          pos += 2;
        } else if (sql.startsWith('*/', pos)) {
          depth--;
          pos += 2;
          if (depth === 0) break;
        } else {
          pos++;
        }
      }
    } else {
      return pos;
    }
  }
}

function isWordAt(sql, pos, word) {
  return sql.slice(pos, pos + word.length).toLowerCase() === word && !/[\w$]/.test(sql[pos + word.length] ?? '');
}

// The index of the parenthesis that closes the one at `open`, or -1.
function closingParenthesis(sql, open) {
  let depth = 0;
  for (let pos = open; pos < sql.length; pos++) {
    const c = sql[pos];
    if (c === "'" || c === '"') {
      const end = sql.indexOf(c, pos + 1);
      if (end === -1) return -1;
      pos = end;
    } else if (c === '(') {
      depth++;
    } else if (c === ')') {
      depth--;
      if (depth === 0) return pos;
    } else if (sql.startsWith('--', pos) || sql.startsWith('/*', pos)) {
      pos = skipTrivia(sql, pos) - 1;
    }
  }
  return -1;
}

module.exports = { prepareQuery, QueryRejected };
