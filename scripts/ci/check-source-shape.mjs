// Holds rules of src/ that the compiler does not: the includes between
// folders point one way (a file directly in src/ counts as a folder of its
// own), and so do the includes between the files of a folder (a header and
// its .cc count as one file); the pool side uses no Node-API, not even
// through a header it includes; and no function runs over 120 lines. Exits 1
// with what breaks them.
import fs from 'node:fs';
import path from 'node:path';

const root = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'src');
const maxLines = 120;
// The code that runs on the worker pool and gRPC's threads, where no
// JavaScript may run: these folders, and these files of mixed folders.
const poolSideFolders = ['base', 'runtime', 'arrow', 'flight', 'serializer'];
const poolSideFiles = ['query/pipeline.h', 'query/pipeline.cc'];
const nodeApiHeader = /^\s*#\s*include\s+<(node_api|js_native_api|napi)\.h>/;

function sources(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return sources(full);
    return /\.(cc|h)$/.test(e.name) ? [path.relative(root, full)] : [];
  });
}

const folderOf = (file) => (file.includes('/') ? file.slice(0, file.indexOf('/')) : file);

const unitOf = (file) => file.replace(/\.(cc|h)$/, '');

// The project headers that a file includes.
function includesOf(file) {
  return fs.readFileSync(path.join(root, file), 'utf8').split('\n').flatMap((line) => {
    const m = /^\s*#\s*include\s+"([^"]+)"/.exec(line);
    return m && fs.existsSync(path.join(root, m[1])) ? [m[1]] : [];
  });
}

// Edges between the nodes that `nodeOf` gives each file, each with the
// include lines that make it; `keep` picks the edges that count.
function edgesBy(files, nodeOf, keep) {
  const edges = new Map();
  for (const file of files) {
    for (const included of includesOf(file)) {
      const [from, to] = [nodeOf(file), nodeOf(included)];
      if (from === to || !keep(file, included)) continue;
      if (!edges.has(from)) edges.set(from, new Map());
      const why = edges.get(from);
      if (!why.has(to)) why.set(to, []);
      why.get(to).push(`${file} -> ${included}`);
    }
  }
  return edges;
}

function describeCycle(what, edges, cycle) {
  const lines = [`include cycle between ${what}: ${cycle.join(' -> ')}`];
  for (let k = 0; k + 1 < cycle.length; k++) {
    for (const line of edges.get(cycle[k]).get(cycle[k + 1])) lines.push(`  ${line}`);
  }
  return lines;
}

const isPoolSide = (file) => poolSideFolders.includes(folderOf(file)) || poolSideFiles.includes(file);

// The include chain by which a pool-side file reaches Node-API, or null.
function nodeApiChain(file, seen = new Set()) {
  if (seen.has(file)) return null;
  seen.add(file);
  const text = fs.readFileSync(path.join(root, file), 'utf8');
  const direct = text.split('\n').find((line) => nodeApiHeader.test(line));
  if (direct) return [file, direct.trim().replace(/^#\s*include\s+/, '')];
  for (const included of includesOf(file)) {
    const chain = nodeApiChain(included, seen);
    if (chain) return [file, ...chain];
  }
  return null;
}

// One cycle through `edges`, as a list of folders, or null.
function findCycle(edges) {
  const state = new Map(); // 1 on the path, 2 done
  const trail = [];
  const visit = (node) => {
    state.set(node, 1);
    trail.push(node);
    for (const next of edges.get(node)?.keys() ?? []) {
      if (state.get(next) === 1) return trail.slice(trail.indexOf(next)).concat(next);
      if (!state.has(next)) {
        const found = visit(next);
        if (found) return found;
      }
    }
    trail.pop();
    state.set(node, 2);
    return null;
  };
  for (const node of edges.keys()) {
    if (!state.has(node)) {
      const found = visit(node);
      if (found) return found;
    }
  }
  return null;
}

// Function bodies: a line that ends a signature with `{` (not a control
// statement or a lambda), to the brace that closes it.
function longFunctions(file) {
  const lines = fs.readFileSync(path.join(root, file), 'utf8').split('\n');
  const head = /\)\s*(const)?\s*(override)?\s*(noexcept)?\s*(->\s*[\w:<>*& ]+)?\s*\{\s*$/;
  const found = [];
  for (let i = 0; i < lines.length; i++) {
    if (!head.test(lines[i]) || /^\s*(if|for|while|switch|else|do|catch)\b/.test(lines[i]) || /\]\s*\(/.test(lines[i])) {
      continue;
    }
    let depth = 0;
    let j = i;
    for (; j < lines.length; j++) {
      const code = lines[j].replace(/"(\\.|[^"\\])*"|'(\\.|[^'\\])*'|\/\/.*/g, '');
      depth += (code.match(/\{/g) ?? []).length - (code.match(/\}/g) ?? []).length;
      if (depth <= 0) break;
    }
    if (j - i + 1 > maxLines) found.push(`${file}:${i + 1} is ${j - i + 1} lines: ${lines[i].trim()}`);
    i = j;
  }
  return found;
}

const files = sources(root);
const problems = [];
const folderEdges = edgesBy(files, folderOf, () => true);
const folderCycle = findCycle(folderEdges);
if (folderCycle) problems.push(...describeCycle('folders', folderEdges, folderCycle));
const fileEdges = edgesBy(files, unitOf, (from, to) => folderOf(from) === folderOf(to));
const fileCycle = findCycle(fileEdges);
if (fileCycle) problems.push(...describeCycle('files of a folder', fileEdges, fileCycle));
for (const file of files.filter(isPoolSide)) {
  const chain = nodeApiChain(file);
  if (chain) problems.push(`pool-side file uses Node-API: ${chain.join(' -> ')}`);
}
problems.push(...files.flatMap(longFunctions));
if (problems.length > 0) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log(`src/: ${files.length} files, no include cycle between folders or between the files of one, ` +
  `no Node-API on the pool side (${files.filter(isPoolSide).length} files), no function over ${maxLines} lines`);
