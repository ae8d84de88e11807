#!/usr/bin/env bash
# Packs the client (with its prebuilt module) and installs the tarball into an
# empty project as a user would, with no compiler on the PATH; then writes and
# queries through it from an ES module, against the local server of this
# checkout. Prints the tarball's size and the install time.
# Usage: scripts/ci/check-package.sh [tarball]   (packs when none is given)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
if [ -n "${1:-}" ]; then
  tarball=$(realpath "$1")
else
  tarball="$dir/$(npm pack --silent --pack-destination "$dir" | tail -n 1)"
fi
echo "tarball: $(basename "$tarball"), $(du -k "$tarball" | cut -f1) KiB"

# A PATH with node and npm only: the install must not need a compiler.
mkdir "$dir/bin" "$dir/project"
ln -s "$(command -v node)" "$dir/bin/node"
ln -s "$(command -v npm)" "$dir/bin/npm"
ln -s "$(command -v sh)" "$dir/bin/sh"
for tool in cc c++ gcc g++ cmake make ninja; do
  if PATH="$dir/bin" command -v "$tool" >/dev/null; then echo "$tool is on the restricted PATH"; exit 1; fi
done

cd "$dir/project"
echo '{ "name": "user-project", "version": "1.0.0", "private": true }' > package.json
start=$(date +%s%N)
PATH="$dir/bin" HOME="$dir" npm install --no-audit --no-fund "$tarball" >install.log 2>&1 || { tail -40 install.log; exit 1; }
ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "npm install of the tarball (no compiler on the PATH): ${ms} ms"
[ ! -e node_modules/ombrixdb-client/build ] || { echo "the install built from source"; exit 1; }
PATH="$dir/bin" HOME="$dir" npm ls --omit=dev --all

PATH="$dir/bin" node --input-type=module -e "
import { OmbrixDbClient, Point, Serializer } from 'ombrixdb-client';
import { createRequire } from 'node:module';
const { startServer } = createRequire(import.meta.url)(process.argv[1]);
const server = await startServer();
try {
  for (const serializer of [Serializer.Library, Serializer.Unsafe]) {
    const client = new OmbrixDbClient(server.url, undefined, serializer);
    const point = new Point('m');
    point.setFloatField('f', 1);
    point.timestamp = 1;
    await client.write([point.toLineProtocol()], 'db');
    const rows = [];
    for await (const row of client.query({ database: 'db', query: 'SELECT * FROM m' })) rows.push(row);
    if (rows.length < 1 || rows[0].f !== 1) throw new Error('unexpected rows ' + JSON.stringify(rows));
  }
  console.log('installed package works: wrote and read back through the prebuilt module');
  // Beside the repository's own module, built against the system's gRPC, curl and OpenSSL, in the same process.
  const other = createRequire(import.meta.url)(process.argv[2]);
  const total = [];
  for (const [i, m] of [other, { OmbrixDbClient }].entries()) {
    const client = new m.OmbrixDbClient(server.url);
    await client.write(['m f=2 ' + (10 + i)], 'db');
    for await (const row of client.query({ database: 'db', query: 'SELECT count(*) AS n FROM m' })) total.push(Number(row.n));
  }
  if (total[1] !== total[0] + 1) throw new Error('unexpected counts ' + total);
  console.log('and beside the source-built module in one process');
} finally {
  await server.close();
}
" "$repo/packages/ombrixdb-local" "$repo/index.js"
