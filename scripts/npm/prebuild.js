#!/usr/bin/env node
// npm pack: links the self-contained module (cmake/prebuilt.cmake) and puts it
// in prebuilds/linux-x64/ with the shared libraries it carries, then checks
// that it loads with every symbol bound.
'use strict';
const { execFileSync, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..', '..');
const out = path.join(root, 'prebuilds', 'linux-x64');
// Part of glibc: never shipped, and the module may only need those node needs too.
const GLIBC = /^(libc|libm|libdl|libpthread|librt|libresolv|libutil|ld-linux-x86-64)\.so/;

if (process.platform !== 'linux' || process.arch !== 'x64') {
  console.error('the prebuilt module is made on linux-x64 only');
  process.exit(1);
}

// soname -> resolved path, for every library ldd lists.
function ldd(file) {
  const libs = new Map();
  for (const line of execFileSync('ldd', [file], { encoding: 'utf8' }).split('\n')) {
    const m = /^\s*(\S+)\s*=>\s*(\S+)/.exec(line) || /^\s*(\/\S+)\s+\(/.exec(line);
    if (!m) continue;
    if (m[2] === 'not') throw new Error(`${file} needs ${m[1]}, which is not found`);
    libs.set(path.basename(m[1]), m[2] || m[1]);
  }
  return libs;
}

function hasPrebuiltOption() {
  const cache = path.join(root, 'build', 'CMakeCache.txt');
  return fs.existsSync(cache) && /^OMBRIX_PREBUILT:BOOL=ON$/m.test(fs.readFileSync(cache, 'utf8'));
}

const jobs = process.argv.includes('-p') ? ['-p', process.argv[process.argv.indexOf('-p') + 1]] : [];
execFileSync(process.execPath, [path.join(__dirname, 'build.js'), ...jobs, '--target', 'ombrix_prebuilt',
  ...(hasPrebuiltOption() ? [] : ['-DOMBRIX_PREBUILT=ON'])], { stdio: 'inherit' });

const built = path.join(root, 'build', 'prebuilt', 'ombrix.node');
const nodeLibs = ldd(process.execPath);
fs.rmSync(out, { recursive: true, force: true });
fs.mkdirSync(out, { recursive: true });
fs.copyFileSync(built, path.join(out, 'ombrix.node'));
const shipped = [];
for (const [soname, file] of ldd(built)) {
  if (nodeLibs.has(soname) || soname.startsWith('linux-vdso')) continue;
  if (GLIBC.test(soname)) throw new Error(`the prebuilt module needs ${soname}, which node does not load`);
  fs.copyFileSync(fs.realpathSync(file), path.join(out, soname));
  shipped.push(soname);
}

// Every shipped library must resolve inside out/, and every symbol bind.
for (const [soname, file] of ldd(path.join(out, 'ombrix.node'))) {
  if (shipped.includes(soname) && path.dirname(file) !== out) {
    throw new Error(`${soname} resolves to ${file}, not to the copy beside the module`);
  }
}
// Nothing but the entry point may be exported, or another copy of a library could bind to ours.
const exported = execFileSync('nm', ['-D', '--defined-only', path.join(out, 'ombrix.node')], { encoding: 'utf8' })
  .split('\n').filter((line) => / [A-Za-z] /.test(line) && !/ A /.test(line)).map((line) => line.split(' ').pop());
if (exported.join() !== 'napi_register_module_v1@@OMBRIX_1') throw new Error(`the module exports ${exported.join(', ')}`);
const r = spawnSync(process.execPath, ['-e', `require(${JSON.stringify(path.join(out, 'ombrix.node'))})`],
  { stdio: 'inherit', timeout: 60000, env: { ...process.env, LD_BIND_NOW: '1' } });
if (r.status !== 0) process.exit(1);
const size = fs.readdirSync(out).reduce((sum, f) => sum + fs.statSync(path.join(out, f)).size, 0);
console.log(`prebuilds/linux-x64: ombrix.node and ${shipped.length} libraries, ${(size / 1048576).toFixed(1)} MiB`);
