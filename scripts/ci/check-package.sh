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
#   --source none: the fallback, with the compilers on the PATH: no platform
#   package is offered (a platform without one), so the install builds from
#   source. --source forced: the platform packages are offered, and
#   OMBRIX_BUILD_FROM_SOURCE=1 builds all the same.
# Usage: scripts/ci/check-package.sh [--arch x64|arm64 | --source none|forced] [DIR]
# (DIR holds the tarballs of `npm pack`; packs when none is given)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/ci/local-server.sh
repo=$(pwd)
arch=x64
source=""
case "${1:-}" in
  --arch) arch=$2; shift 2 ;;
  --source) source=$2; shift 2 ;;
esac
dir=$(mktemp -d)
cleanup() {
  stop_local_server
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
path="$dir/bin"
if [ -n "$source" ]; then
  path="$dir/bin:$PATH"
else
  for tool in cc c++ gcc g++ cmake make ninja; do
    if PATH="$path" command -v "$tool" >/dev/null; then echo "$tool is on the restricted PATH"; exit 1; fi
  done
fi
[ "$(PATH="$path" node -p process.arch)" = "$arch" ] || { echo "node on the PATH is not $arch"; exit 1; }

flags=()
[ "$arch" = x64 ] || flags+=(--ignore-scripts)
[ "$source" = forced ] && export OMBRIX_BUILD_FROM_SOURCE=1
cd "$dir/project"
offered=all
[ "$source" = none ] && offered=none
node "$repo/scripts/ci/user-project.mjs" "$packs" "$version" "$offered" > package.json
start=$(date +%s%N)
PATH="$path" HOME="$dir" npm install --no-audit --no-fund "${flags[@]}" >install.log 2>&1 || { tail -40 install.log; exit 1; }
ms=$(( ($(date +%s%N) - start) / 1000000 ))
if [ -n "$source" ]; then
  echo "npm install building from source (platform packages: $offered offered): ${ms} ms"
  [ -e node_modules/ombrixdb-client/build/Release/ombrix.node ] || { echo "the install did not build from source"; exit 1; }
else
  echo "npm install on $arch (no compiler on the PATH): ${ms} ms"
  [ ! -e node_modules/ombrixdb-client/build ] || { echo "the install built from source"; exit 1; }
  installed=$(cd node_modules && echo ombrixdb-client-linux-*)
  [ "$installed" = "ombrixdb-client-linux-$arch-gnu" ] || { echo "platform packages installed: $installed"; exit 1; }
fi
PATH="$path" HOME="$dir" npm ls --omit=dev --all

start_local_server
# Beside the repository's own module, built against the system's gRPC, curl
# and OpenSSL, in the same process: on this machine's architecture only.
other=""
[ "$arch" = x64 ] && [ -z "$source" ] && other="$repo/index.js"
cp "$repo/scripts/ci/write-and-query.mjs" check.mjs
expected="node_modules/ombrixdb-client-linux-$arch-gnu/ombrix.node"
[ -n "$source" ] && expected="node_modules/ombrixdb-client/build/Release/ombrix.node"
PATH="$path" LD_BIND_NOW=1 "$(command -v timeout)" 300 node check.mjs "$url" $other | tee check.log
grep -q "through $expected\$" check.log || { echo "the check did not run on $expected"; exit 1; }
# gRPC's pools sized from the affinity (the prebuilt module renames libgpr's
# count of processors; the source build exports its own).
if [ "$arch" = x64 ] && command -v taskset >/dev/null; then
  cp "$repo/scripts/ci/grpc-threads.mjs" threads.mjs
  cp "$repo/scripts/ci/thread-names.cjs" thread-names.cjs
  PATH="$path" "$(command -v timeout)" 120 "$(command -v taskset)" -c 0,1 node threads.mjs "$url"
fi
