#!/usr/bin/env bash
# Unpacks Debian's arm64 node and the libraries it loads into DIR/root, once
# (apt-get download and dpkg -x: no chroot, no installation), and prints that
# root: qemu-aarch64-static -L ROOT ROOT/usr/bin/node runs it on this machine.
# Needs the arm64 architecture in apt (scripts/setup/setup-prebuilt.sh).
# Usage: scripts/ci/arm64-node-root.sh DIR
set -euo pipefail
list="$(cd "$(dirname "$0")/../setup" && pwd)/debian-packages-arm64-node.txt"
dir=${1:?usage: arm64-node-root.sh DIR}
mkdir -p "$dir"
dir=$(realpath "$dir")
if [ ! -x "$dir/root/usr/bin/node" ]; then
  rm -rf "$dir/debs" "$dir/root"
  mkdir -p "$dir/debs" "$dir/root"
  mapfile -t packages < <(grep -v '^\s*$' "$list")
  (cd "$dir/debs" && apt-get download -qq "${packages[@]}" >download.log 2>&1) || { cat "$dir/debs/download.log" >&2; exit 1; }
  for deb in "$dir"/debs/*.deb; do dpkg -x "$deb" "$dir/root"; done
fi
echo "$dir/root"
