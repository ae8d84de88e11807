// The stress scripts of test/stress at a tenth of their size, each in a
// process of its own: a crash, a hang or a failed check fails the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const dir = fileURLToPath(new URL('./stress/', import.meta.url));

function run(script) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, ['--expose-gc', script, '0.1'], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { out += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), 90000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, out });
    });
  });
}

for (const script of readdirSync(dir).filter((f) => f.endsWith('.mjs')).sort()) {
  test(`stress: ${script} at a tenth of its size`, async () => {
    const { code, signal, out } = await run(script);
    assert.equal(signal, null, out);
    assert.equal(code, 0, out);
    assert.doesNotMatch(out, /FAIL/);
  });
}
