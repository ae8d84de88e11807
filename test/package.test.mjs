// The packed client as a project installs it: the exports map gives both
// module kinds every export by name, the same objects through either, and
// the types for both. The tarball is unpacked into a temporary project's
// node_modules (npm pack without the prebuilt; the module comes from this
// checkout's build through OMBRIX_NATIVE_PATH).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(import.meta.url);
const names = Object.keys(require('..')).sort();
const nativePath = process.env.OMBRIX_NATIVE_PATH || path.join(root, 'build', 'Release', 'ombrix.node');
let project;
let installed;

before(() => {
  project = fs.mkdtempSync(path.join(tmpdir(), 'ombrix-package-'));
  const out = execFileSync('npm', ['pack', '--ignore-scripts', '--silent', '--pack-destination', project],
    { cwd: root, encoding: 'utf8' });
  const tarball = path.join(project, out.trim().split('\n').pop());
  installed = path.join(project, 'node_modules', 'ombrixdb-client');
  fs.mkdirSync(installed, { recursive: true });
  execFileSync('tar', ['-xzf', tarball, '-C', installed, '--strip-components=1']);
  fs.writeFileSync(path.join(project, 'package.json'), JSON.stringify({ name: 'user-project', version: '1.0.0' }));
});

after(() => fs.rmSync(project, { recursive: true, force: true }));

function runIn(file, source) {
  fs.writeFileSync(path.join(project, file), source);
  return spawnSync(process.execPath, [file], {
    cwd: project, encoding: 'utf8', env: { ...process.env, OMBRIX_NATIVE_PATH: nativePath },
  });
}

test('every export imports by name from the ES module entry, as the same object as require gives', () => {
  const r = runIn('esm.mjs', `
    import { createRequire } from 'node:module';
    import { ${names.join(', ')} } from 'ombrixdb-client';
    import ombrix from 'ombrixdb-client';
    const cjs = createRequire(import.meta.url)('ombrixdb-client');
    const imported = { ${names.join(', ')} };
    const wrong = Object.keys(cjs).filter((name) => imported[name] !== cjs[name] || ombrix[name] !== cjs[name]);
    if (wrong.length > 0) throw new Error('differ or missing: ' + wrong.join(', '));
    if (!(new Point('m') instanceof cjs.Point)) throw new Error('two Point classes');
    console.log('esm ok');
  `);
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /esm ok/);
});

test('require gives every export and the package exposes nothing past its entries', () => {
  const r = runIn('cjs.cjs', `
    const ombrix = require('ombrixdb-client');
    console.log(JSON.stringify(Object.keys(ombrix).sort()));
    try { require('ombrixdb-client/lib/native.js'); console.log('deep import allowed'); }
    catch (err) { console.log(err.code); }
  `);
  assert.equal(r.status, 0, r.stderr);
  const [keys, deep] = r.stdout.trim().split('\n');
  assert.deepEqual(JSON.parse(keys), names);
  assert.equal(deep, 'ERR_PACKAGE_PATH_NOT_EXPORTED');
});

test('the packed package carries no server and depends on nothing but the source build\'s headers', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8'));
  assert.deepEqual(Object.keys(manifest.dependencies ?? {}), ['node-api-headers']);
  assert.equal(manifest.bin, undefined);
  for (const file of ['index.js', 'index.mjs', 'index.d.ts', 'index.d.mts', 'lib/native.js', 'CMakeLists.txt']) {
    assert.ok(fs.existsSync(path.join(installed, file)), `${file} is packed`);
  }
  for (const dir of ['test', 'packages', 'lib/server', 'bench']) {
    assert.ok(!fs.existsSync(path.join(installed, dir)), `${dir} is not packed`);
  }
});

test('TypeScript resolves the types through both conditions', () => {
  fs.symlinkSync(path.join(root, 'node_modules', '@types'), path.join(project, 'node_modules', '@types'));
  const use = `
    const client: OmbrixDbClient<typeof Serializer.Raw> = new OmbrixDbClient('http://127.0.0.1:8181', 'token', Serializer.Raw);
    const point: Point = new Point('cpu');
    point.setFloatField('v', 1);
    const line: string | null = point.toLineProtocol(TimeUnitV2.Nanosecond);
    export { client, line };`;
  fs.writeFileSync(path.join(project, 'esm.mts'),
    `import { OmbrixDbClient, Point, Serializer, TimeUnitV2 } from 'ombrixdb-client';\n${use}\n` +
    `import ombrix from 'ombrixdb-client';\nexport const viaDefault: typeof OmbrixDbClient = ombrix.OmbrixDbClient;\n`);
  fs.writeFileSync(path.join(project, 'cjs.cts'),
    `import { OmbrixDbClient, Point, Serializer, TimeUnitV2 } from 'ombrixdb-client';\n${use}\n`);
  // A wrong name must fail in both, or the check proves nothing.
  fs.writeFileSync(path.join(project, 'wrong.mts'), `import { NoSuchExport } from 'ombrixdb-client';\nexport { NoSuchExport };\n`);
  const tsc = path.join(root, 'node_modules', 'typescript', 'bin', 'tsc');
  const check = (files) => spawnSync(process.execPath, [tsc, '--strict', '--noEmit', '--module', 'nodenext',
    '--moduleResolution', 'nodenext', '--target', 'es2022', '--types', 'node', ...files],
  { cwd: project, encoding: 'utf8' });
  const good = check(['esm.mts', 'cjs.cts']);
  assert.equal(good.status, 0, good.stdout + good.stderr);
  const bad = check(['wrong.mts']);
  assert.notEqual(bad.status, 0);
  assert.match(bad.stdout, /NoSuchExport/);
});

// The install script's choices, with dpkg-query, apt-get, sudo and cmake
// replaced by recorders on the PATH: the prebuilt module when it loads, the
// source build otherwise, and apt-get only when asked.
function fakeTools(dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  const recorder = (name, body = '') => fs.writeFileSync(path.join(bin, name),
    `#!/bin/sh\necho "${name} $*" >> "${path.join(dir, 'calls.log')}"\n${body}`, { mode: 0o755 });
  recorder('dpkg-query', '[ "$FAKE_DPKG" = installed ] && { echo "install ok installed"; exit 0; }\nexit 1\n');
  recorder('apt-get');
  recorder('sudo', '"$@"\n');
  recorder('cmake');
  recorder('ninja', 'exit 1\n');
  return bin;
}

const INSTALL_CASES = [
  { name: 'a prebuilt module that loads is used as it is', prebuilt: 'loads', dpkg: 'missing',
    status: 0, builds: false, apt: false },
  { name: 'OMBRIX_BUILD_FROM_SOURCE=1 builds even so', prebuilt: 'loads', dpkg: 'installed',
    env: { OMBRIX_BUILD_FROM_SOURCE: '1' }, status: 0, builds: true, apt: false },
  { name: 'a prebuilt module that does not load falls back to the source build', prebuilt: 'broken',
    dpkg: 'installed', status: 0, builds: true, apt: false, stderr: /does not load here.*building from source/ },
  { name: 'missing Debian packages are named, not installed', prebuilt: 'none', dpkg: 'missing',
    status: 1, builds: false, apt: false, stderr: /needs these Debian packages:\n {2}cmake .*libgrpc\+\+-dev[^]*OMBRIX_INSTALL_DEBIAN_PACKAGES=1/ },
  { name: 'OMBRIX_INSTALL_DEBIAN_PACKAGES=1 installs them, then builds', prebuilt: 'none', dpkg: 'missing',
    env: { OMBRIX_INSTALL_DEBIAN_PACKAGES: '1' }, status: 0, builds: true, apt: true },
];

for (const c of INSTALL_CASES) {
  test(`install: ${c.name}`, () => {
    const dir = fs.mkdtempSync(path.join(project, 'install-'));
    const pkg = path.join(dir, 'ombrixdb-client');
    fs.cpSync(installed, pkg, { recursive: true });
    const prebuilt = path.join(pkg, 'prebuilds', `${process.platform}-${process.arch}`, 'ombrix.node');
    fs.rmSync(path.dirname(prebuilt), { recursive: true, force: true });
    if (c.prebuilt !== 'none') {
      fs.mkdirSync(path.dirname(prebuilt), { recursive: true });
      if (c.prebuilt === 'loads') fs.copyFileSync(nativePath, prebuilt);
      else fs.writeFileSync(prebuilt, 'not a shared object');
    }
    const bin = fakeTools(dir);
    const env = { ...process.env, ...c.env, PATH: `${bin}:${process.env.PATH}`, FAKE_DPKG: c.dpkg };
    delete env.OMBRIX_NATIVE_PATH;
    if (!c.env?.OMBRIX_INSTALL_DEBIAN_PACKAGES) delete env.OMBRIX_INSTALL_DEBIAN_PACKAGES;
    if (!c.env?.OMBRIX_BUILD_FROM_SOURCE) delete env.OMBRIX_BUILD_FROM_SOURCE;
    const r = spawnSync(process.execPath, [path.join(pkg, 'scripts', 'npm', 'install.js')], { cwd: pkg, encoding: 'utf8', env });
    const calls = fs.existsSync(path.join(dir, 'calls.log')) ? fs.readFileSync(path.join(dir, 'calls.log'), 'utf8') : '';
    assert.equal(r.status, c.status, r.stderr);
    assert.equal(/^cmake --build /m.test(calls), c.builds, calls);
    assert.equal(/^apt-get install .*libgrpc\+\+-dev/m.test(calls), c.apt, calls);
    if (c.stderr) assert.match(r.stderr, c.stderr);
  });
}
