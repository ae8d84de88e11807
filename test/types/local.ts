// Compiled by the types test: the local server as a user's test code uses it.
import { startServer, parseLineProtocol, LineProtocolError, type LocalServer, type ServerOptions } from 'ombrixdb-local';
import { OmbrixDbClient, Serializer } from 'ombrixdb-client';

export async function roundTrip(): Promise<number> {
  const options: ServerOptions = { port: 0, token: 'secret', maxBodyBytes: 1 << 20 };
  const server: LocalServer = await startServer(options);
  const client = new OmbrixDbClient(server.url, 'secret', Serializer.Raw);
  await client.write(['cpu v=1 1'], 'db');
  let bytes = 0;
  for await (const buffer of client.query({ database: 'db', query: 'SELECT * FROM cpu' })) bytes += buffer.byteLength;
  await client.close();
  await server.close();
  return bytes;
}

export function firstTimestamp(text: string): bigint | null {
  try {
    return parseLineProtocol(text, { precision: 'ms' })[0]?.timestamp ?? null;
  } catch (e) {
    if (e instanceof LineProtocolError) return BigInt(e.lineNumber);
    throw e;
  }
}

// @ts-expect-error the port is a number
export const badOptions: ServerOptions = { port: '8181' };
