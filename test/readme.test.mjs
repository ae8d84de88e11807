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

// The user's documents whose blocks fenced as ```js runnable must run as
// pasted: each block, in document order, as an ES module of its own, against
// a local server of the document's own at the address the samples name.
const DOCUMENTS = ['README.md', 'docs/usage.md'];
const SAMPLE_HOST = 'http://127.0.0.1:8181';
const samplesOf = (document) =>
  [...readFileSync(path.join(root, document), 'utf8').matchAll(/^```js runnable\n([\s\S]*?)^```$/gm)].map((m) => m[1]);

let project;
before(() => {
  // A user's project: the packages the samples import, found by name.
  project = mkdtempSync(path.join(tmpdir(), 'ombrix-readme-'));
  mkdirSync(path.join(project, 'node_modules'));
  const link = (name, target) => symlinkSync(target, path.join(project, 'node_modules', name));
  link('ombrixdb-client', root);
  link('ombrixdb-local', path.join(root, 'packages', 'ombrixdb-local'));
  link('apache-arrow', path.join(root, 'node_modules', 'apache-arrow'));
  link('@types', path.join(root, 'node_modules', '@types'));
});
after(() => {
  if (project) rmSync(project, { recursive: true, force: true });
});

// One name per document for the files its samples become.
const stem = (document) => document.replace(/\W+/g, '-');

for (const document of DOCUMENTS) {
  const samples = samplesOf(document);

  test(`${document} has runnable samples`, () => {
    assert.ok(samples.length > 0);
  });

  test(`every runnable sample of ${document} runs as pasted`, async () => {
    const server = await startServer({ port: 0, token: 'my-token' });
    try {
      samples.forEach((source, i) => {
        const file = path.join(project, `${stem(document)}-${i + 1}.mjs`);
        writeFileSync(file, source.replaceAll(SAMPLE_HOST, server.url));
        const r = spawnSync(process.execPath, [file], { cwd: project, encoding: 'utf8', timeout: 60000 });
        assert.equal(r.status, 0,
          `${document} sample ${i + 1} failed:\n${source}\n--- stdout\n${r.stdout}\n--- stderr\n${r.stderr}`);
      });
    } finally {
      await server.close();
    }
  });

  test(`every runnable sample of ${document} type-checks in strict TypeScript`, () => {
    const files = samples.map((source, i) => {
      const file = `${stem(document)}-typed-${i + 1}.mts`;
      writeFileSync(path.join(project, file), source);
      return file;
    });
    const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
    const r = spawnSync(process.execPath, [tsc, '--strict', '--noEmit', '--target', 'es2022', '--module', 'nodenext',
      '--moduleResolution', 'nodenext', '--types', 'node', ...files], { cwd: project, encoding: 'utf8', timeout: 120000 });
    assert.equal(r.status, 0, r.stdout + r.stderr);
  });
}
