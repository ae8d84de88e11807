#!/usr/bin/env bash
# Unpacks Debian's curl source package (with Debian's patches applied) into
# DIR, once, and prints the source directory: the prebuilt modules' libcurl is
# built from it. Needs a deb-src entry (setup-prebuilt.sh adds one).
# Usage: scripts/setup/curl-source.sh DIR
set -euo pipefail
dir=${1:?usage: curl-source.sh DIR}
mkdir -p "$dir"
cd "$dir"
src=$(find . -maxdepth 1 -type d -name 'curl-*' | head -n 1)
if [ -z "$src" ]; then
  apt-get source -qq curl >source.log 2>&1 || {
    cat source.log >&2
    echo "apt-get source curl failed: is there a deb-src entry (bash scripts/setup/setup-prebuilt.sh)?" >&2
    exit 1
  }
  src=$(find . -maxdepth 1 -type d -name 'curl-*' | head -n 1)
fi
[ -f "$src/CMakeLists.txt" ] || { echo "no curl source in $dir" >&2; exit 1; }
realpath "$src"
