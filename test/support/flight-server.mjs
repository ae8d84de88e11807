// A Flight DoGet server (@grpc/grpc-js) in a child process: `query` blocks
// the test's thread until response headers arrive, so the server cannot run
// in the test's own event loop.
//
// A call's database names the scenario that the test registered; unknown
// names answer with an empty result. The parent sees every call's ticket and
// metadata, the progress of its sends and whether it was cancelled.
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import { ChildServer } from './child-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PROTO = path.join(here, '..', '..', 'src', 'flight', 'flight.proto');

// Scenario fields (all optional):
//   batches: [[start, rows], ...] of the simple table, or bench: { batches, rows } (or { total, rows }) for the benchmark table,
//     or ipcStreams: [base64 IPC stream, ...] of one schema (its schema is sent once)
//   headerless: index in the message list before which an app_metadata-only message goes
//   corrupt: index before which a message with an undecodable header goes
//   oversized: true to end with a message over the 4 MiB receive limit
//   trailersOnly: { code, details }: fail without sending anything
//   failAfter: { code, details }: fail after the messages
//   noMessages: true for an OK response without any message
//   schemaOnly: true to send only the schema message
//   dripMs: pause before each message
//   padRows: bytes of text per row (simple table) to make batches large
export class FlightServer extends ChildServer {
  static async start() {
    const server = await FlightServer.fork(fileURLToPath(import.meta.url), { name: 'Flight server' });
    server.url = `http://127.0.0.1:${server.port}`;
    return server;
  }

  async scenario(name, plan) {
    await this.ask({ type: 'scenario', name, plan }, 'scenario-set');
    return name;
  }

  calls(database) { return this.events.filter((m) => m.type === 'call' && m.database === database); }
  // Messages written so far in the last call for the scenario.
  sent(database) {
    const last = this.events.filter((m) => m.type === 'sent' && m.database === database).pop();
    return last ? last.count : 0;
  }
  waitFor(type, database, timeoutMs = 10000) {
    return this.next((m) => m.type === type && m.database === database, timeoutMs);
  }
}

async function runChild() {
  const grpc = await import('@grpc/grpc-js');
  const loader = await import('@grpc/proto-loader');
  const fixtures = await import('./flight-fixtures.mjs');
  const definition = loader.loadSync(PROTO, { keepCase: true });
  // Messages are encoded once per scenario, not once per call: the server
  // must not be what limits a benchmark.
  const method = definition['arrow.flight.protocol.FlightService'].DoGet;
  const encode = method.responseSerialize;
  const service = { DoGet: { ...method, responseSerialize: (m) => (Buffer.isBuffer(m) ? m : encode(m)) } };
  const scenarios = new Map();
  const encoded = new Map();

  const messagesOf = (name, plan) => {
    if (encoded.has(name)) return encoded.get(name);
    if (plan.ipcStreams) {
      const streams = plan.ipcStreams.map((b64) => fixtures.splitStream(Buffer.from(b64, 'base64')));
      return streams.flatMap((messages, i) => (i === 0 ? messages : messages.slice(1)))
        .map((m) => encode({ data_header: m.header, data_body: m.body }));
    }
    let batches;
    if (plan.bench) {
      const { batches: count, rows } = plan.bench;
      const total = plan.bench.total ?? count * rows;
      batches = Array.from({ length: Math.ceil(total / rows) }, (_, k) => fixtures.benchBatch(k * rows, Math.min(rows, total - k * rows)));
    } else {
      batches = (plan.batches ?? []).map(([start, rows]) => fixtures.simpleBatch(start, rows, plan.padRows));
    }
    const list = batches.length ? fixtures.flightMessages(batches).map((m) => ({ data_header: m.header, data_body: m.body }))
      : [];
    if (plan.schemaOnly) list.splice(1);
    if (plan.headerless !== undefined) list.splice(plan.headerless, 0, { app_metadata: Buffer.from('progress') });
    if (plan.corrupt !== undefined) {
      list.splice(plan.corrupt, 0, { data_header: Buffer.from('this is not a flatbuffer message'), data_body: Buffer.alloc(16) });
    }
    if (plan.oversized) list.push({ data_header: list[list.length - 1]?.data_header ?? Buffer.alloc(8), data_body: Buffer.alloc(4300000) });
    const bytes = list.map((m) => encode(m));
    encoded.set(name, bytes);
    return bytes;
  };

  const doGet = async (call) => {
    let ticket;
    try { ticket = JSON.parse(call.request.ticket.toString('utf8')); } catch { ticket = {}; }
    const database = ticket.database;
    const metadata = call.metadata.getMap();
    process.send({ type: 'call', database, ticket: call.request.ticket.toString('utf8'), metadata });
    let cancelled = false;
    call.on('cancelled', () => {
      cancelled = true;
      process.send({ type: 'cancelled', database });
    });
    const plan = scenarios.get(database) ?? { noMessages: true };
    if (plan.trailersOnly) {
      call.emit('error', plan.trailersOnly);
      return;
    }
    const list = plan.noMessages ? [] : messagesOf(database, plan);
    let count = 0;
    for (const message of list) {
      if (cancelled) return;
      if (plan.dripMs) await new Promise((r) => setTimeout(r, plan.dripMs));
      if (!call.write(message)) await new Promise((r) => call.once('drain', r));
      count += 1;
      process.send({ type: 'sent', database, count });
    }
    if (cancelled) return;
    if (plan.failAfter) {
      call.emit('error', plan.failAfter);
    } else {
      call.end();
    }
    process.send({ type: 'finished', database });
  };

  process.on('message', (m) => {
    if (m.type === 'scenario') {
      scenarios.set(m.name, m.plan);
      encoded.delete(m.name);
      process.send({ type: 'scenario-set', id: m.id });
    }
  });
  process.on('disconnect', () => process.exit(0));

  const server = new grpc.Server();
  server.addService(service, { DoGet: doGet });
  server.bindAsync('127.0.0.1:0', grpc.ServerCredentials.createInsecure(), (err, port) => {
    if (err) throw err;
    process.send({ type: 'listening', port });
  });
}

if (process.argv[2] === '--child') runChild();
