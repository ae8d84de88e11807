#!/usr/bin/env node
// npm pack: links the self-contained module (cmake/prebuilt.cmake) for each
// platform of prebuilt-targets.js and puts it, with the shared libraries it
// carries, in that platform's package (packages/ombrixdb-client-<platform>).
// Checks each: every shipped library resolves beside the module, every symbol
// binds but those node provides, and one symbol is exported; the module of
// this machine's platform must load in node. Under `npm pack` it then packs
// the platform packages beside the main one.
// Usage: node scripts/npm/prebuild.js [-p N]
'use strict';
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { TARGETS, packageDir, root } = require('./prebuilt-targets.js');

// glibc and the C++ runtime: node loads them itself, so they are never shipped.
const SYSTEM = /^(libc|libm|libdl|libpthread|librt|libresolv|libutil|ld-linux-[\w-]+|libstdc\+\+|libgcc_s)\.so/;
// Symbols the module takes from node itself.
const FROM_NODE = /^(napi_|node_api_|uv_)/;

const run = (cmd, args, options = {}) => execFileSync(cmd, args, { encoding: 'utf8', cwd: root, ...options });

function jobs() {
  const i = process.argv.indexOf('-p');
  return i > 0 ? ['--parallel', process.argv[i + 1]] : [];
}

function needSetup() {
  const tools = ['aarch64-linux-gnu-g++', 'qemu-aarch64-static', 'icupkg', 'genccode'];
  const missing = tools.filter((tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status !== 0);
  if (missing.length === 0) return;
  if (process.getuid && process.getuid() === 0) {
    execFileSync('bash', [path.join(root, 'scripts', 'setup', 'setup-prebuilt.sh')], { stdio: 'inherit' });
    return;
  }
  console.error(`the prebuilt modules need ${missing.join(', ')}: sudo bash scripts/setup/setup-prebuilt.sh`);
  process.exit(1);
}

function configure(target, curlSource) {
  const defines = ['-DOMBRIX_PREBUILT=ON', `-DOMBRIX_CURL_SOURCE_DIR=${curlSource}`];
  if (target.toolchain) {
    // Only the prebuilt module is made for another architecture: no tests, and
    // FindCURL is pointed at our own libcurl, so no :arm64 libcurl is needed.
    const curl = path.join(target.buildDir, 'prebuilt-curl', 'lib', 'libcurl.a');
    defines.push(`-DCMAKE_TOOLCHAIN_FILE=${target.toolchain}`, '-DOMBRIX_DEV=OFF',
      `-DCURL_INCLUDE_DIR=${path.join(curlSource, 'include')}`, `-DCURL_LIBRARY_RELEASE=${curl}`);
  }
  const ninja = spawnSync('ninja', ['--version']).status === 0;
  run('cmake', ['-S', root, '-B', target.buildDir, ...(ninja ? ['-G', 'Ninja'] : []), '-DCMAKE_BUILD_TYPE=Release',
    ...defines], { stdio: 'inherit' });
}

// soname -> resolved path for every library the loader maps for file; with
// bind set, the symbols that do not bind as well.
function trace(target, file, bind = false) {
  const env = { ...process.env, LD_TRACE_LOADED_OBJECTS: '1', ...(bind ? { LD_BIND_NOW: '1', LD_WARN: '1' } : {}) };
  delete env.LD_LIBRARY_PATH;
  const [cmd, ...args] = target.loader;
  const r = spawnSync(cmd, [...args, file], { encoding: 'utf8', env });
  if (r.status !== 0) throw new Error(`the loader failed on ${file}: ${r.stderr || r.stdout}`);
  const libs = new Map();
  const unbound = [];
  for (const line of (r.stdout + r.stderr).split('\n')) {
    const symbol = /undefined symbol: (\S+)/.exec(line);
    if (symbol) unbound.push(symbol[1]);
    const m = /^\s*(\S+)\s*=>\s*(\S+)/.exec(line);
    if (!m) continue;
    if (m[2] === 'not') throw new Error(`${file} needs ${m[1]}, which is not found`);
    libs.set(m[1], m[2]);
  }
  return { libs, unbound };
}

function assemble(target, out) {
  const built = path.join(target.buildDir, 'prebuilt', 'ombrix.node');
  for (const f of fs.readdirSync(out)) {
    if (f.endsWith('.node') || /^lib.*\.so\./.test(f)) fs.rmSync(path.join(out, f));
  }
  fs.copyFileSync(built, path.join(out, 'ombrix.node'));
  const shipped = [];
  for (const [soname, file] of trace(target, built).libs) {
    if (SYSTEM.test(soname)) continue;
    fs.copyFileSync(fs.realpathSync(file), path.join(out, soname));
    shipped.push(soname);
  }
  return shipped;
}

function check(target, out, shipped) {
  const module = path.join(out, 'ombrix.node');
  const { libs, unbound } = trace(target, module, true);
  for (const [soname, file] of libs) {
    if (!SYSTEM.test(soname) && path.dirname(file) !== out) {
      throw new Error(`${soname} resolves to ${file}, not to a copy beside the module`);
    }
  }
  const missing = unbound.filter((symbol) => !FROM_NODE.test(symbol));
  if (missing.length > 0) throw new Error(`symbols that do not bind: ${missing.join(', ')}`);
  // Nothing but the entry point may be exported, or another copy of a library could bind to ours.
  const exported = run(target.nm, ['-D', '--defined-only', module]).split('\n')
    .filter((line) => / [A-Za-z] /.test(line) && !/ A /.test(line)).map((line) => line.split(' ').pop());
  if (exported.join() !== 'napi_register_module_v1@@OMBRIX_1') throw new Error(`the module exports ${exported.join(', ')}`);
  if (target.arch === process.arch) {
    const r = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(module)})`],
      { stdio: 'inherit', timeout: 60000, env: { ...process.env, LD_BIND_NOW: '1' } });
    if (r.status !== 0) throw new Error(`${module} does not load in node`);
    checkUrlTests(target, out);
  }
  const size = [...shipped, 'ombrix.node'].reduce((sum, f) => sum + fs.statSync(path.join(out, f)).size, 0);
  console.log(`${path.relative(root, out)}: ombrix.node and ${shipped.length} libraries, ${(size / 1048576).toFixed(1)} MiB`);
}

// The URL tests (IDNA included) against the ICU shipped beside the module,
// whose data holds only what IDNA needs. The arm64 data is cut from the same
// bytes by the same script.
function checkUrlTests(target, out) {
  const tests = path.join(target.buildDir, 'native_tests');
  if (!fs.existsSync(tests)) return;
  const r = spawnSync(tests, ['--gtest_filter=UrlParse.*:FormUrlencode.*:AppendQueryPairs.*', '--gtest_brief=1'],
    { stdio: 'inherit', env: { ...process.env, LD_LIBRARY_PATH: out } });
  if (r.status !== 0) throw new Error(`the URL tests fail with the ICU of ${path.relative(root, out)}`);
}

function checkVersions() {
  const main = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  for (const target of TARGETS) {
    const name = `ombrixdb-client-${target.platform}`;
    const pkg = JSON.parse(fs.readFileSync(path.join(packageDir(target), 'package.json'), 'utf8'));
    if (pkg.version !== main.version || main.optionalDependencies?.[name] !== main.version) {
      throw new Error(`${name} must be version ${main.version} and an optional dependency of that version`);
    }
  }
}

// Beside the main tarball, where `npm pack` writes it.
function packPlatforms() {
  const dest = path.resolve(process.env.INIT_CWD || root, process.env.npm_config_pack_destination || '.');
  for (const target of TARGETS) {
    const r = spawnSync('npm', ['pack', '--pack-destination', dest, packageDir(target)],
      { cwd: root, stdio: ['ignore', 'inherit', 'inherit'] });
    if (r.status !== 0) process.exit(1);
  }
}

if (process.platform !== 'linux' || process.arch !== 'x64') {
  console.error('the prebuilt modules are made on linux-x64 only');
  process.exit(1);
}
checkVersions();
needSetup();
const curlSource = run('bash', [path.join(root, 'scripts', 'setup', 'curl-source.sh'),
  path.join(root, 'build', 'curl-source')]).trim();
for (const target of TARGETS) {
  configure(target, curlSource);
  run('cmake', ['--build', target.buildDir, ...jobs(), '--target', 'ombrix_prebuilt'], { stdio: 'inherit' });
  const out = packageDir(target);
  check(target, out, assemble(target, out));
}
if (process.env.npm_command === 'pack') packPlatforms();
