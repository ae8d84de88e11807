#!/usr/bin/env bash
# Builds the URL parser's libFuzzer target with clang (ASan, UBSan) and runs
# it for a bounded time: scripts/dev/fuzz-url.sh [seconds, default 60].
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-60}"
build="${OMBRIX_FUZZ_BUILD_DIR:-$root/build-fuzz}"
cxx="${OMBRIX_FUZZ_CXX:-$(command -v clang++-14 || command -v clang++ || true)}"
if [ -z "$cxx" ]; then
  echo "fuzz-url: needs clang++ and libFuzzer (Debian: clang-14 libclang-rt-14-dev)" >&2
  exit 1
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOMBRIX_FUZZ=ON \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="${cxx/clang++/clang}" >/dev/null
cmake --build "$build" --target url_fuzz

mkdir -p "$build/url_corpus"
"$build/url_fuzz" -max_total_time="$seconds" -timeout=10 -max_len=1024 -print_final_stats=1 \
  -dict="$root/test/fuzz/url.dict" "$build/url_corpus"
