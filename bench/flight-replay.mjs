// The query peer of bench/local-server.js, run as a child process: fetches the
// FlightData messages of one query from a server once, then answers every
// DoGet with those same messages, honouring back-pressure. What the client
// reads from it is the client's own rate for exactly that response.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import grpc from '@grpc/grpc-js';
import protoLoader from '@grpc/proto-loader';

const [url, database, sql] = process.argv.slice(2);
const here = path.dirname(fileURLToPath(import.meta.url));
const definition = protoLoader.loadSync(path.join(here, '..', 'src', 'flight', 'flight.proto'), { keepCase: true });
const { FlightService } = grpc.loadPackageDefinition(definition).arrow.flight.protocol;

const source = new FlightService(new URL(url).host, grpc.credentials.createInsecure(),
  { 'grpc.max_receive_message_length': 4 * 1024 * 1024 });
const ticket = Buffer.from(JSON.stringify({ database, query_type: 'sql', sql_query: sql }));
const messages = [];
for await (const m of source.DoGet({ ticket })) messages.push({ data_header: m.data_header, data_body: m.data_body });
source.close();

const server = new grpc.Server();
server.addService(FlightService.service, {
  async DoGet(call) {
    for (const message of messages) {
      if (call.cancelled) return;
      if (!call.write(message)) await new Promise((resolve) => call.once('drain', resolve));
    }
    call.end();
  },
});
server.bindAsync('127.0.0.1:0', grpc.ServerCredentials.createInsecure(), (err, port) => {
  if (err) throw err;
  process.send({ port, messages: messages.length });
});
process.on('disconnect', () => process.exit(0));
