import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, mkdirSync, symlinkSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// sample.ts uses the whole API; serializers.ts also holds uses that must not compile;
// local.ts uses the local server's package.
const sources = ['sample.ts', 'serializers.ts', 'local.ts'];

test('the declarations type-check the whole API, and the chunks of a stream follow the serializer', () => {
  // A project that depends on the package by name, as a user's would.
  const dir = mkdtempSync(path.join(tmpdir(), 'ombrix-types-'));
  mkdirSync(path.join(dir, 'node_modules'));
  symlinkSync(root, path.join(dir, 'node_modules', 'ombrixdb-client'));
  symlinkSync(path.join(root, 'packages', 'ombrixdb-local'), path.join(dir, 'node_modules', 'ombrixdb-local'));
  symlinkSync(path.join(root, 'node_modules', '@types'), path.join(dir, 'node_modules', '@types'));
  for (const file of sources) copyFileSync(path.join(root, 'test', 'types', file), path.join(dir, file));
  writeFileSync(path.join(dir, 'tsconfig.json'), JSON.stringify({
    compilerOptions: {
      strict: true, noEmit: true, target: 'es2022', module: 'nodenext', moduleResolution: 'nodenext',
      lib: ['es2022'], types: ['node'], skipLibCheck: false,
    },
    files: sources,
  }));
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  const r = spawnSync(process.execPath, [tsc, '-p', dir], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stdout + r.stderr);
});

test('the local server imports by name from ES modules and CommonJS alike', () => {
  const names = ['startServer', 'parseLineProtocol', 'LineProtocolError'];
  const script = `
    import * as esm from 'ombrixdb-local';
    import { createRequire } from 'node:module';
    const cjs = createRequire(import.meta.url)('ombrixdb-local');
    for (const name of ${JSON.stringify(names)}) {
      if (typeof esm[name] !== 'function' || esm[name] !== cjs[name]) throw new Error(name);
    }`;
  const r = spawnSync(process.execPath, ['--input-type=module', '-e', script], { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
});
