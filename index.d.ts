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

/** Seconds. A property left out means 0 s: 0 turns keep-alive pings off, a timeout of 0 keeps gRPC's default. */
export interface FlightOptions {
  keepAliveInterval?: number;
  keepAliveTimeout?: number;
}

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
  /** Opt-in: 429, 503 and failures before any byte was sent are tried again. */
  retry?: RetryOptions;
  /** Aborting cancels the write, which rejects with `signal.reason`. */
  signal?: AbortSignal;
}

export interface RetryOptions {
  /** Requests after the first, at most. */
  maxRetries: number;
  /** Delay before the first retry without Retry-After, doubled for each next one; default 1000. */
  initialDelayMs?: number;
  /** Upper bound of every delay, Retry-After included; default 30000. */
  maxDelayMs?: number;
}

/** A write that failed: with `retry`, `attempts` is the number of requests made. */
export interface WriteError extends OmbrixError {
  attempts?: number;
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
  /** Resolves once the items are buffered; pending while the writer is full. */
  write(...items: Array<string | Point>): Promise<void>;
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

/** What one chunk of a query's stream is under serializer `S`: a Buffer for Raw, a row otherwise. */
export type Chunk<S extends Serializer> = S extends 'raw' ? Buffer : Row;

export declare class OmbrixDbClient<S extends Serializer = 'unsafe'> {
  /**
   * Connects before it returns.
   * @throws {OmbrixError} whose message begins "error connecting" when it cannot.
   */
  constructor(host: string, token?: string | null, serializer?: S | null, flightOptions?: FlightOptions | null);
  /**
   * One chunk per row (Library, Unsafe) or one Buffer holding an Arrow IPC stream per record batch (Raw).
   * Waits for the server's response headers (at most 60 s) before it returns.
   * @throws {OmbrixError}
   */
  query(payload: QueryPayload): ReadableStream<Chunk<S>>;
  /**
   * Rejects with an {@link OmbrixError}: "Cancelled" when no response arrives, or when no byte moves for 300 s.
   */
  write(lines: Array<string | Point>, database: string, writeOptions?: WriteOptions | null, org?: string | null): Promise<void>;
  /** Writes in flight settle first; then the transports are released. Later calls fail "Client is closed". */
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
