'use strict';
// The server's limits on concurrent work, and the threads that they need.

// Queries run at once; more wait their turn, up to WAITING_QUERIES.
const RUNNING_QUERIES = 8;
const WAITING_QUERIES = 64;
// The engine's calls run on libuv's pool of the server's process: each
// running query holds one of its threads, and writes find the rest free.
const THREAD_POOL_SIZE = RUNNING_QUERIES + 8;

module.exports = { RUNNING_QUERIES, WAITING_QUERIES, THREAD_POOL_SIZE };
