// Type declarations of ombrixdb-local.

/// <reference types="node" />

/** PEM texts: the server's certificate (and chain) and key; `ca` makes client certificates required. */
export interface ServerTlsOptions {
  cert: string | Buffer;
  key: string | Buffer;
  ca?: string | Buffer;
}

export interface ServerOptions {
  /** 0 (the default) picks a free port. */
  port?: number;
  /** The address to listen on; default 127.0.0.1. */
  host?: string;
  /**
   * When given, writes and queries must send exactly `Token <token>` or `Bearer <token>`. A token with blanks
   * or control characters is refused: no request could carry it.
   */
  token?: string;
  /** Keeps each database as a file in this folder; in memory (lost when the server stops) when absent. */
  dataDir?: string;
  /** The largest write body, after gzip inflation; default 64 MiB. Larger bodies answer 413. */
  maxBodyBytes?: number;
  /**
   * The memory that the write bodies in progress may hold together (the bytes received and the rows their text
   * becomes until the write ends); default 256 MiB. A body that does not fit now answers 503 with Retry-After.
   */
  bodyBudgetBytes?: number;
  /** Serves both protocols over TLS; `url` then begins with https://. */
  tls?: ServerTlsOptions;
}

export interface LocalServer {
  /** The base URL to give the client as its host, e.g. http://127.0.0.1:40123. */
  url: string;
  /** Writes (HTTP) and queries (gRPC) share one port: the three are the same number. */
  port: number;
  httpPort: number;
  flightPort: number;
  /** The server's process: it runs in a process of its own. */
  pid: number;
  /** Stops the server; calling it again gives the same promise. */
  close(): Promise<void>;
}

/** Starts a server in a process of its own and resolves once it listens. */
export declare function startServer(options?: ServerOptions): Promise<LocalServer>;

export type FieldType = 'float' | 'integer' | 'uinteger' | 'string' | 'boolean';

export interface ParsedPoint {
  measurement: string;
  tags: Map<string, string>;
  fields: Map<string, { type: FieldType; value: number | bigint | string | boolean }>;
  /** Nanoseconds, or null when the line has no timestamp. */
  timestamp: bigint | null;
  lineNumber: number;
}

/** The server's own line protocol parser: throws a LineProtocolError naming the first bad line. */
export declare function parseLineProtocol(
  text: string,
  options?: { precision?: 's' | 'ms' | 'us' | 'ns' | 'second' | 'millisecond' | 'microsecond' | 'nanosecond' },
): ParsedPoint[];

export declare class LineProtocolError extends Error {
  readonly lineNumber: number;
  readonly line: string;
  readonly reason: string;
}
