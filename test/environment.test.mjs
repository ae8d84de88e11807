// The module's threads and a JavaScript thread that changes process.env at
// the same time: gRPC describes every failed call on its own threads, and
// glibc's setenv may free the environment array while it is being read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { spawn } from 'node:child_process';
import { deadPort } from './support/connect-proxy.mjs';

const require = createRequire(import.meta.url);
const addon = require.resolve('../index.js');

test('adding variables to process.env while connects fail on gRPC threads does not crash the process', async () => {
  const port = await deadPort();
  // Rounds of failing connects, each while variables are added and removed,
  // for at most three seconds: a crash came within one before the fix.
  const child = spawn(process.execPath, ['-e', `
    const { OmbrixDbClient } = require(process.env.ADDON);
    const host = 'http://127.0.0.1:' + process.env.PORT;
    const proxy = 'http://user:secret@127.0.0.1:' + process.env.PORT;
    (async () => {
      const end = Date.now() + 3000;
      let added = 0;
      while (Date.now() < end) {
        let settled = 0;
        for (let i = 0; i < 4; i++) {
          OmbrixDbClient.connect(host, null, null, i % 2 ? { proxy } : { proxy: false })
            .catch(() => {}).finally(() => { settled++; });
        }
        for (let turn = 0; settled < 4 && turn < 2000 && Date.now() < end; turn++) {
          for (let k = 0; k < 20; k++) process.env['OMBRIX_ADDED_' + added++] = 'x';
          if (added % 400 === 0) for (let i = added - 400; i < added; i++) delete process.env['OMBRIX_ADDED_' + i];
          await new Promise(setImmediate);
        }
      }
      console.log('added', added);
    })();
  `], { env: { ...process.env, ADDON: addon, PORT: String(port) }, stdio: ['ignore', 'pipe', 'inherit'] });
  let stdout = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  const timer = setTimeout(() => child.kill(), 30000);
  const [status, signal] = await new Promise((resolve) => child.on('close', (...outcome) => resolve(outcome)));
  clearTimeout(timer);
  assert.deepEqual({ status, signal }, { status: 0, signal: null });
  assert.match(stdout, /^added \d+/);
});
