#!/usr/bin/env bash
# Builds the module with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-asan/ and runs the whole test suite against that build.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_SANITIZE=ON >/dev/null
cmake --build build-asan
libasan=$(g++ -print-file-name=libasan.so)
# node itself is not instrumented: leaks are checked by the leak check, not here.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_odr_violation=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export OMBRIX_NATIVE_PATH="$PWD/build-asan/Release/ombrix.node"
export OMBRIX_BUILD_DIR="$PWD/build-asan"
LD_PRELOAD="$libasan" node scripts/npm/test.js
