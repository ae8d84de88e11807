import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, mkdirSync, symlinkSync, copyFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// sample.ts uses the whole API; serializers.ts also holds uses that must not compile.
const sources = ['sample.ts', 'serializers.ts'];

test('the declarations type-check the whole API, and the chunks of a stream follow the serializer', () => {
  // A project that depends on the package by name, as a user's would.
  const dir = mkdtempSync(path.join(tmpdir(), 'ombrix-types-'));
  mkdirSync(path.join(dir, 'node_modules'));
  symlinkSync(root, path.join(dir, 'node_modules', 'ombrixdb-client'));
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
