#!/usr/bin/env bash
# Installs the Debian packages the native build and the tests need, when any is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# --build-only: what building the module needs, not what the tests need too.
# The prebuilt modules (npm pack) need more: setup-prebuilt.sh.
lists=("$here/debian-packages.txt")
# An installed package carries only the first list.
[ "${1:-}" = "--build-only" ] || [ ! -f "$here/debian-packages-dev.txt" ] || lists+=("$here/debian-packages-dev.txt")
mapfile -t wanted < <(cat "${lists[@]}" | grep -v '^\s*$')
missing=()
for pkg in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing Debian packages: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
