'use strict';
// Arrow Flight DoGet: the ticket names a database and a SQL query; the answer
// is the result as a stream of IPC messages, or a gRPC status saying why not.

const grpc = require('@grpc/grpc-js');
const { checkQueryText, QueryRejected } = require('./query-guard.js');
const { QueryBusy, QueryAborted } = require('./query-slots.js');
const { resultLayout, recordBatches } = require('./arrow-batches.js');
const { schemaMessage, batchMessages } = require('./flight-data.js');
const { authorizes } = require('./token.js');

class StatusError extends Error {
  constructor(code, details) {
    super(details);
    this.code = code;
    this.details = details;
  }
}

// `queries` is the server's QueryRunner.
function createFlightHandlers({ storage, queries, token }) {
  return {
    DoGet(call) {
      doGet(call, { storage, queries, token }).catch((err) => {
        const status = err instanceof StatusError ? err : new StatusError(grpc.status.INTERNAL, err.message);
        if (!call.cancelled) call.emit('error', status);
      });
    },
  };
}

async function doGet(call, { storage, queries, token }) {
  if (token !== undefined) checkToken(call.metadata.get('authorization'), token);
  const ticket = parseTicket(call.request.ticket);
  let checked;
  try {
    checked = checkQueryText(ticket.sql);
  } catch (err) {
    throw asStatus(err);
  }
  const db = await storage.get(ticket.database);
  if (!db) throw new StatusError(grpc.status.NOT_FOUND, `database "${ticket.database}" not found`);
  // A cancelled call stops the query: waiting for its turn, or inside the engine.
  const cancelled = new AbortController();
  const cancel = () => cancelled.abort();
  call.once('cancelled', cancel);
  if (call.cancelled) cancel();
  let query;
  try {
    query = await queries.start(db, ticket.sql, ticket.params, checked, cancelled.signal);
  } catch (err) {
    call.off('cancelled', cancel);
    if (err instanceof QueryAborted) return;
    throw asStatus(err);
  }
  try {
    if (!call.cancelled) await stream(call, query);
  } finally {
    call.off('cancelled', cancel);
    query.close();
  }
}

// The gRPC status of a query that was refused, or the error itself.
function asStatus(err) {
  if (err instanceof QueryRejected) return new StatusError(grpc.status.INVALID_ARGUMENT, err.message);
  if (err instanceof QueryBusy) return new StatusError(grpc.status.RESOURCE_EXHAUSTED, err.message);
  return err;
}

async function stream(call, { result, tagColumns }) {
  const layout = resultLayout(result, tagColumns);
  for (const message of schemaMessage(layout.schema)) await send(call, message);
  try {
    for await (const batch of recordBatches(result, layout, () => call.cancelled)) {
      for (const message of batchMessages(batch)) await send(call, message);
    }
  } catch (err) {
    if (err instanceof StatusError) throw err;
    throw new StatusError(grpc.status.INTERNAL, err.message);
  }
  if (!call.cancelled) call.end();
}

// Waits for the client to take the message when its window is full.
function send(call, message) {
  if (call.cancelled) return Promise.resolve();
  if (call.write(message)) return Promise.resolve();
  return new Promise((resolve) => {
    const done = () => {
      call.off('drain', done);
      call.off('cancelled', done);
      resolve();
    };
    call.on('drain', done);
    call.on('cancelled', done);
  });
}

function checkToken(values, token) {
  if (values.length !== 1 || !authorizes(values[0], ['Bearer'], token)) {
    throw new StatusError(grpc.status.UNAUTHENTICATED, 'unauthenticated: missing or wrong bearer token');
  }
}

const UNSUPPORTED_LANGUAGES = new Map([['ombrixQl', 'OmbrixQL'], ['flightSql', 'Flight SQL']]);

// The JSON ticket: {"database","params"?,"query_type","sql_query"}.
function parseTicket(bytes) {
  let ticket;
  try {
    ticket = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch (err) {
    throw new StatusError(grpc.status.INVALID_ARGUMENT, `ticket is not JSON text: ${err.message}`);
  }
  const invalid = (what) => new StatusError(grpc.status.INVALID_ARGUMENT, `invalid ticket: ${what}`);
  if (ticket === null || typeof ticket !== 'object' || Array.isArray(ticket)) throw invalid('not a JSON object');
  for (const member of ['database', 'query_type', 'sql_query']) {
    if (typeof ticket[member] !== 'string') throw invalid(`"${member}" must be a string`);
  }
  if (UNSUPPORTED_LANGUAGES.has(ticket.query_type)) {
    throw new StatusError(grpc.status.UNIMPLEMENTED,
      `${UNSUPPORTED_LANGUAGES.get(ticket.query_type)} queries are not supported by this server; use "sql"`);
  }
  if (ticket.query_type !== 'sql') throw invalid(`unknown "query_type" "${ticket.query_type}"`);
  const params = new Map();
  if (ticket.params !== undefined) {
    if (ticket.params === null || typeof ticket.params !== 'object' || Array.isArray(ticket.params)) {
      throw invalid('"params" must be an object');
    }
    for (const [name, value] of Object.entries(ticket.params)) {
      if (typeof value !== 'string') throw invalid(`parameter "${name}" must be a string`);
      params.set(name, value);
    }
  }
  return { database: ticket.database, sql: ticket.sql_query, params };
}

module.exports = { createFlightHandlers };
