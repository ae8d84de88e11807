#!/usr/bin/env bash
# Installs the packed client as a user would, into an empty project with no
# compiler on the PATH, and writes and queries through it from an ES module
# against the local server of this checkout. The tarballs stand in for the
# registry: npm picks the platform package by os, cpu and libc among all of
# them, and only that one may be installed. Prints the sizes and the install
# time.
#   --arch arm64: the same with Debian's arm64 node under qemu-user: npm
#   runs on it and picks the package by its own cpu, and the check runs on
#   it. Install scripts do not run there: qemu-user without binfmt_misc
#   cannot start the arm64 child node that the install script's load check
#   spawns, so the check itself loads the module with every symbol bound.
# Usage: scripts/ci/check-package.sh [--arch x64|arm64] [DIR]   (DIR holds the
# tarballs of `npm pack`; packs when none is given)
set -euo pipefail
cd "$(dirname "$0")/../.."
repo=$(pwd)
arch=x64
if [ "${1:-}" = "--arch" ]; then
  arch=$2
  shift 2
fi
dir=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
if [ -n "${1:-}" ]; then
  packs=$(realpath "$1")
else
  packs="$dir/packs"
  mkdir "$packs"
  npm pack --silent --pack-destination "$packs" >/dev/null
fi
version=$(node -p "require('./package.json').version")
main="$packs/ombrixdb-client-$version.tgz"
for tarball in "$packs"/ombrixdb-client-*"$version".tgz; do
  node scripts/ci/package-size.mjs "$tarball"
done

# A PATH with node, npm and sh only: the install must not need a compiler.
mkdir "$dir/bin" "$dir/project"
if [ "$arch" = x64 ]; then
  ln -s "$(command -v node)" "$dir/bin/node"
  ln -s "$(command -v npm)" "$dir/bin/npm"
else
  root=$(bash scripts/ci/arm64-node-root.sh "$repo/build/arm64-node-root")
  printf '#!/bin/sh\nexec %s -L %s %s/usr/bin/node "$@"\n' "$(command -v qemu-aarch64-static)" "$root" "$root" > "$dir/bin/node"
  printf '#!/bin/sh\nexec "%s/node" "%s" "$@"\n' "$dir/bin" "$(npm root -g)/npm/bin/npm-cli.js" > "$dir/bin/npm"
  chmod +x "$dir/bin/node" "$dir/bin/npm"
fi
ln -s "$(command -v sh)" "$dir/bin/sh"
for tool in cc c++ gcc g++ cmake make ninja; do
  if PATH="$dir/bin" command -v "$tool" >/dev/null; then echo "$tool is on the restricted PATH"; exit 1; fi
done
[ "$(PATH="$dir/bin" node -p process.arch)" = "$arch" ] || { echo "node on the restricted PATH is not $arch"; exit 1; }

scripts=""
[ "$arch" = x64 ] || scripts=--ignore-scripts
cd "$dir/project"
node "$repo/scripts/ci/user-project.mjs" "$packs" "$version" > package.json
start=$(date +%s%N)
PATH="$dir/bin" HOME="$dir" npm install --no-audit --no-fund $scripts >install.log 2>&1 || { tail -40 install.log; exit 1; }
ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "npm install on $arch (no compiler on the PATH): ${ms} ms"
[ ! -e node_modules/ombrixdb-client/build ] || { echo "the install built from source"; exit 1; }
installed=$(cd node_modules && echo ombrixdb-client-linux-*)
[ "$installed" = "ombrixdb-client-linux-$arch-gnu" ] || { echo "platform packages installed: $installed"; exit 1; }
PATH="$dir/bin" HOME="$dir" npm ls --omit=dev --all

exec {server_out}< <(exec node "$repo/packages/ombrixdb-local/lib/cli.js" serve --port 0 2>&1)
server_pid=$!
url=""
while IFS= read -r -t 30 line <&"$server_out"; do
  if [[ "$line" =~ listening\ on\ (http://127\.0\.0\.1:[0-9]+) ]]; then url="${BASH_REMATCH[1]}"; break; fi
done
[ -n "$url" ] || { echo "the local server did not start"; exit 1; }
# Beside the repository's own module, built against the system's gRPC, curl
# and OpenSSL, in the same process: on this machine's architecture only.
other=""
[ "$arch" = x64 ] && other="$repo/index.js"
cp "$repo/scripts/ci/write-and-query.mjs" check.mjs
PATH="$dir/bin" LD_BIND_NOW=1 "$(command -v timeout)" 300 node check.mjs "$url" $other
