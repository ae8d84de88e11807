#!/usr/bin/env bash
# Proves the linux-x64 prebuilt module self-contained: loads it in a root
# that holds only the node binary, the shared libraries ldd lists for node,
# and the unpacked client and platform packages, then writes and queries
# through it against a local server outside that root, over 127.0.0.1. Needs
# root (chroot); CI is root.
# Usage: scripts/ci/check-prebuilt-chroot.sh [DIR]   (DIR holds the tarballs
# of `npm pack`; packs when none is given)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci/local-server.sh
repo=$(pwd)
[ "$(id -u)" -eq 0 ] || { echo "check-prebuilt-chroot.sh needs root for chroot"; exit 1; }
work=$(mktemp -d)
jail="$work/root"
cleanup() {
  stop_local_server
  rm -rf "$work"
}
trap cleanup EXIT

if [ -n "${1:-}" ]; then
  packs=$(realpath "$1")
else
  packs="$work/packs"
  mkdir "$packs"
  npm pack --silent --pack-destination "$packs" >/dev/null
fi
version=$(node -p "require('./package.json').version")

node=$(readlink -f "$(command -v node)")
mkdir -p "$jail$(dirname "$node")"
cp "$node" "$jail$node"
for lib in $(ldd "$node" | grep -o '/[^ ]*'); do
  mkdir -p "$jail$(dirname "$lib")"
  cp -L "$lib" "$jail$lib"
done
app="$jail/app"
for name in ombrixdb-client ombrixdb-client-linux-x64-gnu; do
  mkdir -p "$app/node_modules/$name"
  tar -xzf "$packs/$name-$version.tgz" -C "$app/node_modules/$name" --strip-components=1
done
[ -f "$app/node_modules/ombrixdb-client-linux-x64-gnu/ombrix.node" ] || { echo "the platform package has no prebuilt module"; exit 1; }
cat > "$app/check.mjs" <<'JS'
import { OmbrixDbClient, Point, Serializer } from 'ombrixdb-client';
const [url] = process.argv.slice(2);
const client = new OmbrixDbClient(url, 'chroot-token', Serializer.Library);
const points = [1, 2, 3].map((i) => {
  const point = new Point('cpu');
  point.setTag('host', `h${i}`);
  point.setFloatField('usage', i / 2);
  point.timestamp = 1700000000000000000n + BigInt(i);
  return point.toLineProtocol();
});
await client.write(points, 'db');
const rows = [];
for await (const row of client.query({ database: 'db', query: 'SELECT host, usage FROM cpu ORDER BY time' })) rows.push(row);
const got = JSON.stringify(rows);
if (got !== JSON.stringify([{ host: 'h1', usage: 0.5 }, { host: 'h2', usage: 1 }, { host: 'h3', usage: 1.5 }])) {
  throw new Error(`unexpected rows ${got}`);
}
console.log(`inside the chroot: wrote 3 points and read back ${got}`);
JS
echo "chroot: $(find "$jail" -type f | wc -l) files, $(du -sh "$jail" | cut -f1)"

start_local_server --token chroot-token

chroot=$(command -v chroot)
env -i PATH=/usr/bin HOME=/app timeout 60 "$chroot" "$jail" "$node" /app/check.mjs "$url"
