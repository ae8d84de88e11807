import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, symlinkSync, writeFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(import.meta.url);
const { startServer } = require('../packages/ombrixdb-local/lib/index.js');

// Every block fenced as ```js runnable, in README order: each runs as pasted,
// as an ES module of its own, against a local server at the README's address.
const README_HOST = 'http://127.0.0.1:8181';
const samples = [...readFileSync(path.join(root, 'README.md'), 'utf8').matchAll(/^```js runnable\n([\s\S]*?)^```$/gm)]
  .map((m) => m[1]);

let server;
let project;
before(async () => {
  server = await startServer({ port: 0, token: 'my-token' });
  // A user's project: the packages the samples import, found by name.
  project = mkdtempSync(path.join(tmpdir(), 'ombrix-readme-'));
  mkdirSync(path.join(project, 'node_modules'));
  const link = (name, target) => symlinkSync(target, path.join(project, 'node_modules', name));
  link('ombrixdb-client', root);
  link('ombrixdb-local', path.join(root, 'packages', 'ombrixdb-local'));
  link('apache-arrow', path.join(root, 'node_modules', 'apache-arrow'));
  link('@types', path.join(root, 'node_modules', '@types'));
});
after(async () => {
  await server?.close();
  if (project) rmSync(project, { recursive: true, force: true });
});

test('the README has runnable samples', () => {
  assert.ok(samples.length > 0);
});

test('every runnable README sample runs as pasted', () => {
  samples.forEach((source, i) => {
    const file = path.join(project, `sample-${i + 1}.mjs`);
    writeFileSync(file, source.replaceAll(README_HOST, server.url));
    const r = spawnSync(process.execPath, [file], { cwd: project, encoding: 'utf8', timeout: 60000 });
    assert.equal(r.status, 0, `sample ${i + 1} failed:\n${source}\n--- stdout\n${r.stdout}\n--- stderr\n${r.stderr}`);
  });
});

test('every runnable README sample type-checks in strict TypeScript', () => {
  const files = samples.map((source, i) => {
    const file = `typed-${i + 1}.mts`;
    writeFileSync(path.join(project, file), source);
    return file;
  });
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  const r = spawnSync(process.execPath, [tsc, '--strict', '--noEmit', '--target', 'es2022', '--module', 'nodenext',
    '--moduleResolution', 'nodenext', '--types', 'node', ...files], { cwd: project, encoding: 'utf8', timeout: 120000 });
  assert.equal(r.status, 0, r.stdout + r.stderr);
});
