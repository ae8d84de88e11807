'use strict';
// Decides whether a query may run. Queries read and never change anything:
// they run in a read-only transaction (the engine refuses every write, also
// those that EXPLAIN ANALYZE would run), and what the transaction cannot
// stop is refused here: statements other than SELECT, an EXPLAIN of anything
// but a SELECT (EXPLAIN ANALYZE runs what it explains: PRAGMA, CALL,
// CHECKPOINT, LOAD reach beyond the transaction), and the table functions
// that change the engine itself. The checks read the text's tokens; only the
// engine's one prepare of the text parses it.

const { StatementType } = require('@duckdb/node-api');
const { scanSql, NAME, PUNCT } = require('./sql-text.js');

// Longer texts are refused before anything else looks at them.
const MAX_QUERY_BYTES = 256 * 1024;
// The engine's parser takes time quadratic in the nesting of comments.
const MAX_COMMENT_DEPTH = 32;

// Table functions with effects beyond the query. enable_logging to a file
// aborts the whole process when file access is off; query() and
// json_execute_serialized_sql() run SQL text that no check here would see.
const ENGINE_WIDE_TABLE_FUNCTIONS = new Set([
  'enable_logging', 'disable_logging', 'truncate_duckdb_logs', 'checkpoint', 'force_checkpoint',
  'enable_profiling', 'disable_profiling', 'enable_profile', 'disable_profile',
  'query', 'json_execute_serialized_sql',
]);

// The words that can begin a SELECT statement.
const SELECT_STARTS = new Set(['select', 'with', 'from', 'values', 'table', 'pivot', 'unpivot']);

// A query the engine or this guard refuses; its message says why.
class QueryRejected extends Error {}

const isPunct = (token, char) => token !== undefined && token.kind === PUNCT && token.value === char;
const isName = (token, ...words) => token !== undefined && token.kind === NAME && words.includes(token.value);
const startsSelect = (token) => isPunct(token, '(') || (token?.kind === NAME && SELECT_STARTS.has(token.value));

// Checks a text before the engine sees it; returns the names it holds
// (lower-case), by which the tables that it reads are found.
function checkQueryText(sql) {
  if (Buffer.byteLength(sql, 'utf8') > MAX_QUERY_BYTES) {
    throw new QueryRejected(`query text longer than ${MAX_QUERY_BYTES} bytes`);
  }
  const { tokens, maxCommentDepth } = scanSql(sql);
  if (maxCommentDepth > MAX_COMMENT_DEPTH) {
    throw new QueryRejected(`comments nested deeper than ${MAX_COMMENT_DEPTH} levels`);
  }
  const names = new Set();
  for (let i = 0; i < tokens.length; i++) {
    const token = tokens[i];
    if (token.kind !== NAME) continue;
    names.add(token.value);
    if (ENGINE_WIDE_TABLE_FUNCTIONS.has(token.value) && isPunct(tokens[i + 1], '(')) {
      throw new QueryRejected(`the table function ${token.value}() is not available to queries`);
    }
  }
  return { tokens, names };
}

// Checks the kind of statement that the engine prepared from the text.
function checkStatement(statementType, { tokens }) {
  if (statementType === StatementType.SELECT) return;
  if (statementType !== StatementType.EXPLAIN) {
    throw new QueryRejected('only SELECT and EXPLAIN statements can be queried');
  }
  if (!startsSelect(explainedStart(tokens))) throw new QueryRejected('EXPLAIN can only explain a SELECT statement');
}

// The first token of what an EXPLAIN explains. After EXPLAIN [ANALYZE]
// [VERBOSE], a parenthesis opens a parenthesized SELECT when a SELECT's first
// word follows it, and an option list otherwise.
function explainedStart(tokens) {
  let i = 1;
  if (isName(tokens[i], 'analyze', 'analyse')) i++;
  if (isName(tokens[i], 'verbose')) i++;
  if (isPunct(tokens[i], '(') && !startsSelect(tokens[i + 1])) i = closingParenthesis(tokens, i) + 1;
  return tokens[i];
}

function closingParenthesis(tokens, open) {
  let depth = 0;
  for (let i = open; i < tokens.length; i++) {
    if (isPunct(tokens[i], '(')) depth++;
    else if (isPunct(tokens[i], ')') && --depth === 0) return i;
  }
  return tokens.length;
}

module.exports = { checkQueryText, checkStatement, QueryRejected, MAX_QUERY_BYTES };
