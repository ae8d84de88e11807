// A server that sends small messages claiming huge buffers, or a long run of delta
// dictionaries, must cost the client memory in proportion to what it really sends.
// Each query runs in a child process whose peak resident memory (VmHWM) is measured.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { FlightServer } from './support/flight-server.mjs';
import { compressionBomb, deltaDictionaryStream } from './support/hostile-arrow.mjs';

const CHILD = fileURLToPath(new URL('./support/query-memory.mjs', import.meta.url));
const MiB = 1024 * 1024;
let server;

before(async () => { server = await FlightServer.start(); });
after(async () => { await server?.stop(); });

let scenarios = 0;
async function queryInChild(stream, serializer) {
  const name = await server.scenario(`hostile-${++scenarios}`, { ipcStreams: [stream.toString('base64')] });
  return new Promise((resolve, reject) => {
    execFile(process.execPath, [CHILD, server.url, name, serializer], { timeout: 120000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${error.message}\n${stderr}`));
      else resolve(JSON.parse(stdout));
    });
  });
}

test('a compression bomb fails the stream with a clear error before the client allocates it', async () => {
  const cases = [
    ['a claim beyond what the field needs', { columns: 1, rows: 8192, claim: 128 * MiB, frameBytes: 128 * MiB },
      /^Query response message could not be decoded: cannot decode record batch: field "c0": its values buffer declares 134217728 bytes decompressed where 65536 are needed$/],
    ['2 GiB per column, with lengths that need it', { columns: 3, rows: 2 ** 28, claim: 2 * 1024 * MiB,
      frameBytes: 2 * 1024 * MiB },
    /compressed buffers declare 6442450944 bytes in total, more than the 268435456 allowed for one message$/],
    ['one payload shared by every column', { columns: 5, rows: 6 * MiB, claim: 48 * MiB, frameBytes: 48 * MiB,
      shared: true }, /cannot decode record batch: two buffers overlap at byte 0 of the message body$/],
  ];
  for (const [name, plan, message] of cases) {
    const stream = compressionBomb(plan);
    assert.ok(stream.length < 256 * 1024, `${name}: the bomb is small (${stream.length} bytes)`);
    for (const serializer of ['unsafe', 'raw']) {
      const result = await queryInChild(stream, serializer);
      assert.equal(result.rows, 0, name);
      assert.equal(result.error?.code, 'GenericFailure', name);
      assert.match(result.error.message, message, name);
      assert.ok(result.peakMB < 200, `${name} (${serializer}): peak RSS ${result.peakMB.toFixed(0)} MB`);
    }
  }
});

test('many delta dictionaries cost memory in proportion to their data', async () => {
  // 48 deltas of 1 MiB, a one-row batch after each: 49 MiB of dictionary in the end.
  const plan = { deltas: 48, entries: 1024, width: 1024 };
  const { stream, last } = deltaDictionaryStream(plan);
  const dataMB = stream.length / MiB;
  for (const serializer of ['unsafe', 'library']) {
    const result = await queryInChild(stream, serializer);
    assert.equal(result.error, undefined, serializer);
    assert.equal(result.rows, plan.deltas + 1, serializer);
    assert.deepEqual(result.last, { host: last(plan.deltas) }, serializer);
    const grew = result.peakMB - result.beforeMB;
    assert.ok(grew < 4 * dataMB + 64, `${serializer}: peak grew by ${grew.toFixed(0)} MB for ${dataMB.toFixed(0)} MB`);
  }
});
