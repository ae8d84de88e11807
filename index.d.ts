// Type declarations of ombrixdb-client.

/// <reference types="node" />

import type { ReadableStream } from 'node:stream/web';

export declare const PointFieldType: {
  readonly Float: 'float';
  readonly Integer: 'integer';
  readonly UInteger: 'uinteger';
  readonly String: 'string';
  readonly Boolean: 'boolean';
};
export type PointFieldType = (typeof PointFieldType)[keyof typeof PointFieldType];

export declare const QueryType: {
  readonly Sql: 'sql';
  readonly OmbrixQl: 'ombrixql';
  readonly FlightSql: 'flight_sql';
};
export type QueryType = (typeof QueryType)[keyof typeof QueryType];

export declare const TimeUnitV2: {
  readonly Second: 's';
  readonly Millisecond: 'ms';
  readonly Microsecond: 'us';
  readonly Nanosecond: 'ns';
};
export type TimeUnitV2 = (typeof TimeUnitV2)[keyof typeof TimeUnitV2];

export declare const TimeUnitV3: {
  readonly Second: 'second';
  readonly Millisecond: 'millisecond';
  readonly Microsecond: 'microsecond';
  readonly Nanosecond: 'nanosecond';
};
export type TimeUnitV3 = (typeof TimeUnitV3)[keyof typeof TimeUnitV3];

export declare const Serializer: {
  readonly Unsafe: 'unsafe';
  readonly Library: 'library';
  readonly Raw: 'raw';
};
export type Serializer = (typeof Serializer)[keyof typeof Serializer];

/** PEM text as a string or Buffer. */
export type Pem = string | Buffer | Uint8Array;

/** For https hosts, over both transports. Verification is always on. */
export interface TlsOptions {
  /** The CA certificates to trust instead of the system's roots; may hold several. */
  ca?: Pem;
  /** A client certificate (optionally followed by its chain), with its unencrypted key. */
  cert?: Pem;
  key?: Pem;
}

/**
 * The client's options. Keep-alive is in seconds: given an object, a keep-alive property left out means 0 s
 * (0 turns pings off, a timeout of 0 keeps gRPC's default); without the object it is 5 s / 20 s.
 * Time limits are whole milliseconds from 1 to 2^31-1.
 */
export interface FlightOptions {
  keepAliveInterval?: number;
  keepAliveTimeout?: number;
  tls?: TlsOptions;
  /** How long connecting may take, for the gRPC channel and for each write's connection. Default 10,000. */
  connectTimeoutMs?: number;
  /** How long a query waits for the server's response headers. Default 60,000. */
  responseTimeoutMs?: number;
  /** A write on which no byte moves for this long fails ("Cancelled"). Default 300,000; checked about once a second. */
  writeIdleTimeoutMs?: number;
  /**
   * An http:// proxy for writes and queries alike, reached by CONNECT ("http://user:password@host:port";
   * "host:port" means http://host:port), or false for none whatever the environment says. Left out, the
   * environment decides: https_proxy / HTTPS_PROXY for an https host, http_proxy / HTTP_PROXY for an http one,
   * except for hosts that no_proxy / NO_PROXY names (the lower-case variable wins when both are set).
   */
  proxy?: string | false;
  /** The queries' default form of 64-bit integers and time-like counts; see {@link Int64Mode}. Default 'auto'. */
  int64?: Int64Mode;
}

/**
 * How 64-bit integers reach JavaScript. With Unsafe it applies to Int64, UInt64 and the counts of Date32, Date64,
 * Time32, Time64, Timestamp and Duration columns (narrower integers are always numbers); with Library to its
 * Int64 and UInt64 columns (its times stay text with their unit, its dates numbers).
 * - 'auto': Unsafe gives a number within ±(2^53−1), else a BigInt; Library gives Int64 as the nearest number
 *   and UInt64 as a BigInt.
 * - 'bigint': every such value is a BigInt.
 * - 'string': every such value is its decimal text.
 */
export type Int64Mode = 'auto' | 'bigint' | 'string';

export interface QueryOptions {
  /** Replaces the client's responseTimeoutMs for this call. */
  responseTimeoutMs?: number;
  /** Replaces the client's int64 for this call. */
  int64?: Int64Mode;
  /**
   * 'row' (the default): one row per chunk. 'batch': one array of rows per chunk, the rows of a record batch (or
   * of several small ones); refused with "InvalidArg" under Raw, whose chunks are one Buffer per batch already.
   */
  chunk?: 'row' | 'batch';
  /**
   * Aborting it ends the query with `signal.reason`: an already aborted signal makes query throw and queryAsync
   * reject; while queryAsync waits for the headers it rejects; during the stream the reads after the chunks
   * already delivered reject. The call is cancelled on the server each time.
   */
  signal?: AbortSignal | null;
}

/** Query options that ask for one array of rows per chunk. */
export type BatchQueryOptions = QueryOptions & { chunk: 'batch' };
/** Query options that keep one row per chunk. */
export type RowQueryOptions = QueryOptions & { chunk?: 'row' };

/**
 * The precision of a write, as an object: `{ type: 'V2', field0: 'ms' }` (s, ms, us, ns) or
 * `{ type: 'V3', field0: 'millisecond' }` (second … nanosecond). A plain string such as `'ms'` is refused with
 * "Missing field `type` on WriteOptions.precision".
 */
export type Precision = { type: 'V2'; field0: TimeUnitV2 } | { type: 'V3'; field0: TimeUnitV3 };

export interface WriteOptions {
  /** The unit of the lines' timestamps, for example `{ type: 'V2', field0: 'ms' }`; nanoseconds when absent. */
  precision?: Precision;
  headers?: Record<string, string>;
  /** true sends the body gzip-compressed with Content-Encoding: gzip. */
  gzip: boolean;
  /** true writes to /api/v3/write_lp with "db"; false or absent to /api/v2/write with "bucket". */
  noSync?: boolean;
  /** Added to the Points among the lines (their own tags win); strings are sent as given. */
  defaultTags?: Record<string, string>;
  /** Replaces the client's writeIdleTimeoutMs for this write. */
  writeIdleTimeoutMs?: number;
  /** Opt-in: 429, 503 and failures before any byte was sent are tried again. */
  retry?: RetryOptions;
  /** Aborting cancels the write, which rejects with `signal.reason`. */
  signal?: AbortSignal;
}

export interface RetryOptions {
  /** Requests after the first, at most. */
  maxRetries: number;
  /** Delay before the first retry without Retry-After, doubled for each next one; default 1000; at most 2147483647. */
  initialDelayMs?: number;
  /** Upper bound of every delay, Retry-After included; default 30000; at most 2147483647. */
  maxDelayMs?: number;
}

/**
 * A write that failed. A refusal has the answer's HTTP `status` (also on its `cause`); one that got no answer
 * has none. With `retry`, `attempts` is the number of requests made.
 */
export interface WriteError extends OmbrixError {
  status?: number;
  attempts?: number;
  cause?: Error & { status?: number };
}

/** gRPC's status names, as a failed query's `grpcStatus` gives them. */
export type GrpcStatusName =
  | 'OK' | 'CANCELLED' | 'UNKNOWN' | 'INVALID_ARGUMENT' | 'DEADLINE_EXCEEDED' | 'NOT_FOUND' | 'ALREADY_EXISTS'
  | 'PERMISSION_DENIED' | 'RESOURCE_EXHAUSTED' | 'FAILED_PRECONDITION' | 'ABORTED' | 'OUT_OF_RANGE'
  | 'UNIMPLEMENTED' | 'INTERNAL' | 'UNAVAILABLE' | 'DATA_LOSS' | 'UNAUTHENTICATED';

/** A query that the server (or the gRPC call) failed: the call's status as a number and by name. */
export interface QueryError extends OmbrixError {
  grpcCode?: number;
  grpcStatus?: GrpcStatusName;
}

/**
 * The context of one trace on the `ombrixdb-client:write` tracing channel (node:diagnostics_channel): one
 * per request sent. `status` is the answer's HTTP status (0 when none came), set by `asyncStart`; `error`
 * is set when the attempt did not write.
 */
export interface WriteTraceContext {
  database: string;
  lineCount: number;
  /** The line protocol's size, before any compression. */
  bytes: number;
  /** 1 for the first request of a write, 2 for its first retry, … */
  attempt: number;
  status?: number;
  error?: unknown;
}

/**
 * The context of one trace on the `ombrixdb-client:query` tracing channel: one per query, from the call to
 * the end of its stream. `rows` counts the rows delivered (Raw: record batches), set at the end.
 */
export interface QueryTraceContext {
  database: string;
  query: string;
  queryType: QueryType;
  serializer: Serializer;
  rows?: number;
  error?: unknown;
}

export interface BatchWriterOptions {
  /** Lines per batch; default 5000. */
  batchLines?: number;
  /** Bytes per batch; default 1 MiB. */
  batchBytes?: number;
  /** Longest wait of a line before its batch goes out; default 1000. */
  flushIntervalMs?: number;
  /** `write` stays pending while this many lines are buffered; default 100000. */
  maxBufferedLines?: number;
  precision?: Precision;
  /** Default false. */
  gzip?: boolean;
  retry?: RetryOptions;
  headers?: Record<string, string>;
  noSync?: boolean;
  /** Added to points when they are written to the batcher. */
  defaultTags?: Record<string, string>;
  org?: string | null;
  /** Called with every batch that failed for good. */
  onError?: (error: OmbrixError, lines: string[]) => void;
}

/** Rejections of a batch writer carry the lines of the batches that failed. */
export interface BatchWriteError extends OmbrixError {
  lines: string[];
}

export interface BatchWriter {
  /** Resolves once the items (lines, points, or arrays of them) are buffered; pending while the writer is full. */
  write(...items: Array<string | Point | ReadonlyArray<string | Point>>): Promise<void>;
  /** Resolves when everything written so far has been sent. */
  flush(): Promise<void>;
  /** Flushes, then ends the writer. */
  close(): Promise<void>;
}

export interface QueryPayload {
  database: string;
  query: string;
  type?: QueryType;
  params?: Record<string, string>;
}

/** The codes an `OmbrixError` carries: Node-API status names. */
export type OmbrixErrorCode =
  | 'InvalidArg' | 'ObjectExpected' | 'StringExpected' | 'NumberExpected' | 'BooleanExpected' | 'BigintExpected'
  | 'ArrayExpected' | 'FunctionExpected' | 'GenericFailure' | 'Cancelled' | 'PendingException' | 'QueueFull'
  | 'Closing';

/**
 * Every failure the module throws or rejects with. `message` is fixed per failure ("Unauthorized", "Unknown",
 * "" for a write that got no answer); `cause` says what happened underneath (HTTP status and the start of the
 * server's answer, the transport's error).
 */
export interface OmbrixError extends Error {
  code: OmbrixErrorCode;
  cause?: unknown;
}

/** A row under the Library or Unsafe serializer: column name to value. */
export type Row = Record<string, unknown>;

/** What one chunk of a query's stream is under serializer `S`: a Buffer for Raw, a row (of type `T`) otherwise. */
export type Chunk<S extends Serializer, T = Row> = S extends 'raw' ? Buffer : T;

/** The options that ask for arrays of rows, which Raw does not take. */
type BatchOptionsOf<S extends Serializer> = S extends 'raw' ? never : BatchQueryOptions;
/** The options of either chunk form that serializer `S` takes. */
type OptionsOf<S extends Serializer> = S extends 'raw' ? RowQueryOptions : QueryOptions;
/** `T` as given, never inferred from where the result goes (a stream is not a row type's evidence). */
type Given<T> = [T][T extends unknown ? 0 : never];

export declare class OmbrixDbClient<S extends Serializer = 'unsafe'> {
  /**
   * Connects before it returns, holding the event loop ({@link OmbrixDbClient.connect} does not).
   * @throws {OmbrixError} whose message begins "error connecting" when it cannot.
   */
  constructor(host: string, token?: string | null, serializer?: S | null, flightOptions?: FlightOptions | null);
  /** The constructor without holding the event loop: resolves to the connected client, rejects with its errors. */
  static connect<S extends Serializer = 'unsafe'>(
    host: string,
    token?: string | null,
    serializer?: S | null,
    flightOptions?: FlightOptions | null,
  ): Promise<OmbrixDbClient<S>>;
  /**
   * One chunk per row (Library, Unsafe) or one Buffer holding an Arrow IPC stream per record batch (Raw); with
   * `{ chunk: 'batch' }` one array of rows per chunk. `T` is the type of a row, as the query's columns give it.
   * Waits for the server's response headers (responseTimeoutMs, 60 s by default) before it returns.
   * @throws {OmbrixError}
   */
  query<T extends object = Row>(payload: QueryPayload, options: BatchOptionsOf<S>): ReadableStream<Given<T>[]>;
  query<T extends object = Row>(
    payload: QueryPayload,
    options?: RowQueryOptions | null,
  ): ReadableStream<Chunk<S, Given<T>>>;
  /** Options whose chunk is known only at run time: either form. */
  query<T extends object = Row>(
    payload: QueryPayload,
    options?: OptionsOf<S> | null,
  ): ReadableStream<Chunk<S, Given<T>> | Given<T>[]>;
  /** query without holding the event loop while it waits for the response headers; rejects with query's errors. */
  queryAsync<T extends object = Row>(
    payload: QueryPayload,
    options: BatchOptionsOf<S>,
  ): Promise<ReadableStream<Given<T>[]>>;
  queryAsync<T extends object = Row>(
    payload: QueryPayload,
    options?: RowQueryOptions | null,
  ): Promise<ReadableStream<Chunk<S, Given<T>>>>;
  queryAsync<T extends object = Row>(
    payload: QueryPayload,
    options?: OptionsOf<S> | null,
  ): Promise<ReadableStream<Chunk<S, Given<T>> | Given<T>[]>>;
  /**
   * Rejects with an {@link OmbrixError}: "Cancelled" when no response arrives, or when no byte moves for
   * writeIdleTimeoutMs (300 s by default).
   */
  write(lines: Array<string | Point>, database: string, writeOptions?: WriteOptions | null, org?: string | null): Promise<void>;
  /**
   * Flushes the client's batch writers and lets writes in flight settle; then the transports are released and
   * open query streams and pending `queryAsync` calls fail "Client is closed", as later calls do. Rejects with
   * what a batch writer failed to write (a {@link BatchWriteError}), after closing all the same.
   */
  close(): Promise<void>;
  batchWriter(database: string, options?: BatchWriterOptions): BatchWriter;
}

/** A timestamp: numbers within ±(2^53−1) read back as numbers, larger values as BigInt. */
export type Timestamp = number | bigint;
export type FieldInput = number | string | boolean;

/** The members that Point and PointValues share (two independent classes). */
interface PointFields {
  readonly tagNames: string[];
  getTag(name: string): string | null;
  setTag(name: string, value: string): void;
  removeTag(name: string): void;
  getFieldNames(): string[];
  hasFields(): boolean;
  getFieldType(name: string): PointFieldType | null;
  getFloatField(name: string): number | null;
  getIntField(name: string): number | null;
  /** A number up to 2^53−1, else a BigInt. */
  getUintegerField(name: string): number | bigint | null;
  getStringField(name: string): string | null;
  getBooleanField(name: string): boolean | null;
  setFloatField(name: string, value: number): void;
  setIntField(name: string, value: number): void;
  /** A number (finite, ≥ 0) or a BigInt up to 2^64−1. */
  setUintegerField(name: string, value: number | bigint): void;
  setStringField(name: string, value: string): void;
  setBooleanField(name: string, value: boolean): void;
  setFields(fields: Record<string, FieldInput | undefined>): void;
  removeField(name: string): void;
}

export interface PointValues extends PointFields {}
export declare class PointValues {
  constructor(measurement: string);
  static fromMeasurement(measurement: string): PointValues;
  readonly measurement: string | null;
  readonly timestamp: Timestamp | null;
  setTimestamp(timestamp: Timestamp): void;
  getField(name: string, type?: PointFieldType | null): number | bigint | string | boolean | null;
  setField(name: string, value: FieldInput, type?: PointFieldType | null): void;
}

export interface Point extends PointFields {}
export declare class Point {
  constructor(measurement: string);
  static fromMeasurement(measurement: string): Point;
  get measurement(): string | null;
  set measurement(value: string);
  get timestamp(): Timestamp | null;
  set timestamp(value: Timestamp);
  toLineProtocol(precision?: TimeUnitV2 | null, defaultTags?: Record<string, string> | null): string | null;
}

/** Exported for completeness; it cannot be constructed. */
export declare class Value {
  private constructor();
}
