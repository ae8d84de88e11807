#!/usr/bin/env bash
# Prepares this machine to make the prebuilt modules (npm pack): Debian's
# source entries (curl is built from its source package), the arm64
# architecture with the :arm64 development packages the arm64 module links,
# the cross compiler and qemu to run it. Installs only what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
update=0

if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
  update=1
fi

# deb-src beside every deb entry of Debian's own sources, for apt-get source.
src_list=/etc/apt/sources.list.d/ombrix-deb-src.sources
if [ ! -f "$src_list" ] && ! grep -rqs '^\(Types:.*\)\?deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $sudo tee "$src_list" >/dev/null
  else
    sed -n 's/^deb \(.*\)$/deb-src \1/p' /etc/apt/sources.list | $sudo tee "${src_list%.sources}.list" >/dev/null
  fi
  update=1
fi

mapfile -t host < <(grep -v '^\s*$' "$here/debian-packages-prebuilt.txt")
mapfile -t arm64 < <(grep -v '^\s*$' "$here/debian-packages-arm64.txt" | sed 's/$/:arm64/')
missing=()
for pkg in "${host[@]}" "${arm64[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
if [ ${#missing[@]} -eq 0 ] && [ "$update" -eq 0 ]; then exit 0; fi
$sudo apt-get update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing Debian packages: ${missing[*]}"
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
