// Holds two rules of src/ that the compiler does not: the includes between
// folders point one way (a file directly in src/ counts as a folder of its
// own), and no function runs over 120 lines. Exits 1 with what breaks them.
import fs from 'node:fs';
import path from 'node:path';

const root = path.join(path.dirname(new URL(import.meta.url).pathname), '..', '..', 'src');
const maxLines = 120;

function sources(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const full = path.join(dir, e.name);
    if (e.isDirectory()) return sources(full);
    return /\.(cc|h)$/.test(e.name) ? [path.relative(root, full)] : [];
  });
}

const folderOf = (file) => (file.includes('/') ? file.slice(0, file.indexOf('/')) : file);

// Folder edges, each with the include lines that make it.
function folderEdges(files) {
  const edges = new Map();
  for (const file of files) {
    for (const line of fs.readFileSync(path.join(root, file), 'utf8').split('\n')) {
      const m = /^\s*#\s*include\s+"([^"]+)"/.exec(line);
      if (!m || !fs.existsSync(path.join(root, m[1]))) continue;
      const [from, to] = [folderOf(file), folderOf(m[1])];
      if (from === to) continue;
      if (!edges.has(from)) edges.set(from, new Map());
      const why = edges.get(from);
      if (!why.has(to)) why.set(to, []);
      why.get(to).push(`${file} -> ${m[1]}`);
    }
  }
  return edges;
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
const edges = folderEdges(files);
const problems = [];
const cycle = findCycle(edges);
if (cycle) {
  problems.push(`include cycle between folders: ${cycle.join(' -> ')}`);
  for (let k = 0; k + 1 < cycle.length; k++) {
    for (const line of edges.get(cycle[k]).get(cycle[k + 1])) problems.push(`  ${line}`);
  }
}
problems.push(...files.flatMap(longFunctions));
if (problems.length > 0) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log(`src/: ${files.length} files, no include cycle between folders, no function over ${maxLines} lines`);
