// Shared by the stress scripts under test/stress: the module, thread counts,
// bounded waits and a failure record that sets the exit code.
import { createRequire } from 'node:module';
import { readdirSync } from 'node:fs';

const require = createRequire(import.meta.url);
export const ombrix = require('../../index.js');
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const threads = () => readdirSync('/proc/self/task').length;

// The scale factor of a run: `node test/stress/x.mjs 0.1` for a quick one.
export const scale = Number(process.argv[2] ?? 1);
export const scaled = (n, least = 1) => Math.max(least, Math.round(n * scale));

export function fail(message) {
  console.error(`FAIL ${message}`);
  process.exitCode = 1;
}

export function check(condition, message) {
  if (!condition) fail(message);
}

export function report(name, figures) {
  console.log(`${name}: ${Object.entries(figures).map(([k, v]) => `${k} ${v}`).join(', ')}`);
}

// Settles every promise within `ms`; the ones still pending are a failure.
export async function settleAll(promises, ms, what) {
  let timer;
  const limit = new Promise((resolve) => { timer = setTimeout(() => resolve('timeout'), ms); });
  const outcome = await Promise.race([Promise.allSettled(promises), limit]);
  clearTimeout(timer);
  if (outcome === 'timeout') {
    fail(`${what}: not all of ${promises.length} settled within ${ms} ms`);
    return [];
  }
  return outcome;
}

// Counts outcomes by a key such as "fulfilled" or "Cancelled:".
export function tally(results) {
  const counts = {};
  for (const r of results) {
    const key = r.status === 'fulfilled' ? 'fulfilled' : `${r.reason?.code}:${r.reason?.message}`;
    counts[key] = (counts[key] ?? 0) + 1;
  }
  return counts;
}

// Reads a stream to its end (or error), pausing `delayMs` after each chunk.
export async function drain(stream, delayMs = 0) {
  let chunks = 0;
  try {
    for await (const _ of stream) {
      chunks++;
      if (delayMs) await sleep(delayMs);
    }
  } catch (error) {
    return { chunks, error };
  }
  return { chunks, error: undefined };
}
