#!/usr/bin/env bash
# Leak check: runs test/leak/leak-check.mjs (10,000 writes, 2,000 queries,
# 10,000 points in one process) twice: on the release build for the RSS
# figures, then on the ASan build under LeakSanitizer, which fails the run
# (exit 23) on any leak it finds at exit. Usage: scripts/dev/leak-check.sh [scale]
set -euo pipefail
cd "$(dirname "$0")/../.."
scale="${1:-1}"
# A URL that does not parse prints one line per write; only the figures matter here.
quiet() { grep -v '^Error occurred in get_write_path' || true; }

[ -f build/Release/ombrix.node ] || node scripts/npm/build.js
echo "== release build: RSS"
node --expose-gc test/leak/leak-check.mjs "$scale" | quiet

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_SANITIZE=ON >/dev/null
cmake --build build-asan --target ombrix
echo "== ASan build: LeakSanitizer"
libasan=$(g++ -print-file-name=libasan.so)
# RSS grows here by design (ASan keeps freed memory in quarantine).
ASAN_OPTIONS="detect_leaks=1:exitcode=23:detect_odr_violation=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  OMBRIX_NATIVE_PATH="$PWD/build-asan/Release/ombrix.node" LD_PRELOAD="$libasan" \
  node --expose-gc test/leak/leak-check.mjs "$scale" | quiet
echo "== no leaks reported"
