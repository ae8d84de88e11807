// The two packages as a user's project installs them, from their tarballs:
// the README's Quick start runs as written, the server started with the
// command it gives. The client's module comes from this checkout's build
// through OMBRIX_NATIVE_PATH (the tarball is packed without its prebuilt).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const nativePath = process.env.OMBRIX_NATIVE_PATH || path.join(root, 'build', 'Release', 'ombrix.node');
const README_HOST = 'http://127.0.0.1:8181';
let project;

function pack(cwd, args = []) {
  const out = execFileSync('npm', ['pack', ...args, '--silent', '--pack-destination', project], { cwd, encoding: 'utf8' });
  return path.join(project, out.trim().split('\n').pop());
}

before(() => {
  project = fs.mkdtempSync(path.join(tmpdir(), 'ombrix-local-package-'));
  const tarballs = [pack(root, ['--ignore-scripts']), pack(path.join(root, 'packages', 'ombrixdb-local'))];
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'user-project', version: '1.0.0', private: true }));
  // The registry's packages come from npm's cache when it has them, as after `npm ci` here.
  const install = spawnSync('npm', ['install', '--prefer-offline', '--ignore-scripts', '--no-audit', '--no-fund', ...tarballs],
    { cwd: project, encoding: 'utf8', timeout: 240000 });
  assert.equal(install.status, 0, install.stdout + install.stderr);
});

after(() => fs.rmSync(project, { recursive: true, force: true }));

// The Quick start's text up to the next section, its server command and its sample.
function quickStart() {
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const section = /^## Quick start\n([\s\S]*?)^## /m.exec(readme)[1];
  const command = /`(npx --no ombrixdb-local serve[^`]*)`/.exec(section)?.[1];
  const sample = /^```js runnable\n([\s\S]*?)^```$/m.exec(section)?.[1];
  return { section, command, sample };
}

// Runs `command` in the project on a free port, in a process group of its
// own as a terminal would; resolves to the child and its URL.
async function serve(command) {
  const [program, ...args] = command.split(' ');
  const child = spawn(program, [...args, '--port', '0'], { cwd: project, stdio: ['ignore', 'pipe', 'pipe'], detached: true });
  let output = '';
  const url = await new Promise((resolve, reject) => {
    child.stdout.on('data', (d) => {
      output += d;
      const m = /listening on (http:\/\/\S+)\n[\s\S]*\n {2}data in memory \(lost at exit\)\n/.exec(output);
      if (m) resolve(m[1]);
    });
    child.stderr.on('data', (d) => { output += d; });
    child.once('exit', (code) => reject(new Error(`${command} exited with ${code}: ${output}`)));
  });
  return { child, url };
}

// Whether every process of the group ends within 10 s (else they are killed).
async function groupEnds(group) {
  for (let i = 0; i < 100; i++) {
    try {
      process.kill(-group, 0);
    } catch {
      return true;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  process.kill(-group, 'SIGKILL');
  return false;
}

test('the Quick start installs the local server and runs it with npx --no', () => {
  const { section, command, sample } = quickStart();
  assert.match(section, /`npm install --save-dev ombrixdb-local`/);
  assert.equal(command, 'npx --no ombrixdb-local serve --token my-token');
  assert.ok(sample?.includes(README_HOST), 'the sample talks to the server the command starts');
});

test('in a project that installed both tarballs, the Quick start runs as written', { timeout: 120000 }, async () => {
  const { command, sample } = quickStart();
  const { child, url } = await serve(command);
  try {
    fs.writeFileSync(path.join(project, 'quick-start.mjs'), sample.replaceAll(README_HOST, url));
    const run = spawnSync(process.execPath, ['quick-start.mjs'], {
      cwd: project, encoding: 'utf8', timeout: 60000, env: { ...process.env, OMBRIX_NATIVE_PATH: nativePath },
    });
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
    assert.match(run.stdout, /server-1/);
  } finally {
    // Ctrl-C: npx does not pass signals on, the terminal sends them to the whole group.
    process.kill(-child.pid, 'SIGINT');
  }
  assert.ok(await groupEnds(child.pid), 'the server stops on Ctrl-C');
});

test('the installed server package is publishable and carries its README, its types and nothing of the repository', () => {
  const installed = path.join(project, 'node_modules', 'ombrixdb-local');
  const manifest = JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8'));
  assert.equal(manifest.private, undefined);
  for (const file of ['README.md', 'index.d.ts', 'index.mjs', 'lib/cli.js']) {
    assert.ok(fs.existsSync(path.join(installed, file)), file);
  }
  assert.deepStrictEqual(fs.readdirSync(installed).sort(), ['README.md', 'index.d.mts', 'index.d.ts', 'index.mjs', 'lib', 'package.json']);
});
