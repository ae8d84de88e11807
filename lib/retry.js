'use strict';
// The retry policy of a write: which attempts may follow and how long to
// wait before each. The native side only reports what each attempt met.
const { codedError } = require('./errors.js');

// Timers take at most 2^31-1 ms; a longer delay would fire at once.
const MAX_DELAY_MS = 2147483647;

function count(value) {
  if (value === undefined) throw codedError('InvalidArg', 'Missing field `maxRetries` on WriteOptions.retry');
  if (!Number.isSafeInteger(value) || value < 0) {
    throw codedError('InvalidArg', '`maxRetries` must be a whole number of 0 or more on WriteOptions.retry');
  }
  return value;
}

// The shape of the client's time limits' message.
function delay(value, name, fallback) {
  if (value === undefined) return fallback;
  if (!Number.isInteger(value) || value < 0 || value > MAX_DELAY_MS) {
    throw codedError('InvalidArg', `expected a whole number of milliseconds from 0 to ${MAX_DELAY_MS} on WriteOptions.retry.${name}`);
  }
  return value;
}

// { maxRetries, initialDelayMs = 1000, maxDelayMs = 30000 }, checked.
function retryPolicy(retry) {
  if (typeof retry !== 'object' || retry === null) throw codedError('ObjectExpected', 'Expected an object on WriteOptions.retry');
  return {
    maxRetries: count(retry.maxRetries),
    initialDelayMs: delay(retry.initialDelayMs, 'initialDelayMs', 1000),
    maxDelayMs: delay(retry.maxDelayMs, 'maxDelayMs', 30000),
  };
}

// Whether trying again may succeed without delivering the body twice: the
// server asked for it (429, 503), or nothing of the request left (the
// connection could not be made). Anything else may have been stored.
function retryable({ status, unsent }) {
  return status === 429 || status === 503 || unsent;
}

// Retry-After in seconds or as an HTTP date; undefined when it is neither.
function retryAfterMs(text, now = Date.now()) {
  if (text === undefined) return undefined;
  if (/^\d+$/.test(text)) return Number(text) * 1000;
  // HTTP dates begin with the day's name ("Sun, 06 Nov 1994 08:49:37 GMT").
  const date = /^[A-Za-z]{3}/.test(text) ? Date.parse(text) : NaN;
  return Number.isNaN(date) ? undefined : Math.max(0, date - now);
}

// Before retry number `retry` (1 for the first): the server's Retry-After,
// else an exponential delay with jitter (half of it random), so that many
// clients refused at once do not come back at once. Never above maxDelayMs.
function retryDelay(policy, retry, retryAfter) {
  const asked = retryAfterMs(retryAfter);
  if (asked !== undefined) return Math.min(asked, policy.maxDelayMs);
  const full = Math.min(policy.maxDelayMs, policy.initialDelayMs * 2 ** Math.min(retry - 1, 52));
  return full / 2 + Math.random() * (full / 2);
}

module.exports = { retryPolicy, retryable, retryDelay, retryAfterMs };
