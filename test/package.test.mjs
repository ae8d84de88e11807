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

test('the main package carries no binary and takes one platform package of its own version per platform', () => {
  const files = execFileSync('find', [installed, '-type', 'f'], { encoding: 'utf8' }).split('\n');
  assert.deepEqual(files.filter((f) => /\.node$|\.so(\.|$)/.test(f)), []);
  const manifest = JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8'));
  const platforms = fs.readdirSync(path.join(root, 'packages')).filter((d) => d.startsWith('ombrixdb-client-')).sort();
  // Until they are published, the lock file's entries are what keep npm ci of a clone working.
  const lock = JSON.parse(fs.readFileSync(path.join(root, 'package-lock.json'), 'utf8'));
  assert.deepEqual(Object.keys(manifest.optionalDependencies).sort(), platforms);
  for (const name of platforms) {
    const pkg = JSON.parse(fs.readFileSync(path.join(root, 'packages', name, 'package.json'), 'utf8'));
    const [, os, cpu, abi] = /^ombrixdb-client-(\w+)-(\w+)-(\w+)$/.exec(name);
    assert.equal(manifest.optionalDependencies[name], manifest.version, name);
    assert.equal(pkg.version, manifest.version, name);
    assert.equal(lock.packages[`node_modules/${name}`]?.version, manifest.version, name);
    assert.deepEqual([pkg.os, pkg.cpu, pkg.libc], [[os], [cpu], [abi === 'gnu' ? 'glibc' : 'musl']], name);
    assert.equal(pkg.main, 'ombrix.node', name);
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
// replaced by recorders on the PATH: the platform package's module when it
// loads, the source build otherwise, and apt-get only when asked.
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

// A platform package beside the client in node_modules, as npm installs it,
// holding the given module file (or none).
function platformPackage(nodeModules, module) {
  const dir = path.join(nodeModules, `ombrixdb-client-${process.platform}-${process.arch}-gnu`);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'package.json'), JSON.stringify({ name: path.basename(dir), main: 'ombrix.node' }));
  if (module === 'loads') fs.copyFileSync(nativePath, path.join(dir, 'ombrix.node'));
  else if (module === 'broken') fs.writeFileSync(path.join(dir, 'ombrix.node'), 'not a shared object');
  return dir;
}

const INSTALL_CASES = [
  { name: 'a platform package whose module loads is used as it is', prebuilt: 'loads', dpkg: 'missing',
    status: 0, builds: false, apt: false },
  { name: 'OMBRIX_BUILD_FROM_SOURCE=1 builds even so', prebuilt: 'loads', dpkg: 'installed',
    env: { OMBRIX_BUILD_FROM_SOURCE: '1' }, status: 0, builds: true, apt: false },
  { name: 'a platform package whose module does not load falls back to the source build', prebuilt: 'broken',
    dpkg: 'installed', status: 0, builds: true, apt: false, stderr: /does not load here.*building from source/ },
  { name: 'a platform without a package builds from source', prebuilt: 'none', dpkg: 'installed',
    status: 0, builds: true, apt: false, stderr: /no prebuilt module for \S+ \(ombrixdb-client-\S+ is not installed\); building/ },
  { name: 'missing Debian packages are named, not installed', prebuilt: 'none', dpkg: 'missing',
    status: 1, builds: false, apt: false, stderr: /needs these Debian packages:\n {2}cmake .*libgrpc\+\+-dev[^]*OMBRIX_INSTALL_DEBIAN_PACKAGES=1/ },
  { name: 'OMBRIX_INSTALL_DEBIAN_PACKAGES=1 installs them, then builds', prebuilt: 'none', dpkg: 'missing',
    env: { OMBRIX_INSTALL_DEBIAN_PACKAGES: '1' }, status: 0, builds: true, apt: true },
];

for (const c of INSTALL_CASES) {
  test(`install: ${c.name}`, () => {
    const dir = fs.mkdtempSync(path.join(project, 'install-'));
    const pkg = path.join(dir, 'node_modules', 'ombrixdb-client');
    fs.cpSync(installed, pkg, { recursive: true });
    if (c.prebuilt !== 'none') platformPackage(path.join(dir, 'node_modules'), c.prebuilt);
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

// Which file require('ombrixdb-client') loads: a build from source (made only
// when the install chose one) before the platform package; neither is the
// error that names the platform.
const LOAD_CASES = [
  { name: 'the platform package alone', build: false, prebuilt: true, loads: 'platform' },
  { name: 'a build from source before the platform package', build: true, prebuilt: true, loads: 'build' },
  { name: 'a build from source alone', build: true, prebuilt: false, loads: 'build' },
  { name: 'neither', build: false, prebuilt: false, loads: null },
];

for (const c of LOAD_CASES) {
  test(`load: ${c.name}`, () => {
    const dir = fs.mkdtempSync(path.join(project, 'load-'));
    const pkg = path.join(dir, 'node_modules', 'ombrixdb-client');
    fs.cpSync(installed, pkg, { recursive: true });
    if (c.build) {
      fs.mkdirSync(path.join(pkg, 'build', 'Release'), { recursive: true });
      fs.copyFileSync(nativePath, path.join(pkg, 'build', 'Release', 'ombrix.node'));
    }
    const platform = c.prebuilt ? platformPackage(path.join(dir, 'node_modules'), 'loads') : null;
    const env = { ...process.env };
    delete env.OMBRIX_NATIVE_PATH;
    const r = spawnSync(process.execPath, ['-e', `
      const { Point } = require('ombrixdb-client');
      new Point('m');
      console.log(Object.keys(require.cache).find((f) => f.endsWith('.node')));`], { cwd: dir, encoding: 'utf8', env });
    if (c.loads === null) {
      assert.notEqual(r.status, 0);
      assert.match(r.stderr, new RegExp(`no prebuilt module for ${process.platform}-${process.arch} \\(the package ` +
        `ombrixdb-client-${process.platform}-${process.arch}-gnu is not installed\\)`));
      return;
    }
    assert.equal(r.status, 0, r.stderr);
    const expected = c.loads === 'build' ? path.join(pkg, 'build', 'Release', 'ombrix.node') : path.join(platform, 'ombrix.node');
    assert.equal(r.stdout.trim(), fs.realpathSync(expected));
  });
}
