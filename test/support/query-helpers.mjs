// Shared by the query tests: the module, a Flight server per test file, and
// bounded reads of a result stream.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
export const ombrix = require('../../index.js');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Reads every chunk; a stream that errors rejects with its error.
export async function readAll(stream) {
  const chunks = [];
  for await (const chunk of stream) chunks.push(chunk);
  return chunks;
}

// Reads until the stream ends or errors; gives the chunks and the error.
export async function readUntilError(stream) {
  const chunks = [];
  try {
    for await (const chunk of stream) chunks.push(chunk);
  } catch (error) {
    return { chunks, error };
  }
  return { chunks, error: undefined };
}

// Waits until `value()` stops changing for `quietMs`, within `limitMs`.
export async function settled(value, quietMs = 400, limitMs = 10000) {
  const end = Date.now() + limitMs;
  let last = value();
  let since = Date.now();
  while (Date.now() < end) {
    await sleep(50);
    const now = value();
    if (now !== last) {
      last = now;
      since = Date.now();
    } else if (Date.now() - since >= quietMs) {
      break;
    }
  }
  return last;
}
