#!/usr/bin/env bash
# Fails when a C or C++ file of the repository differs from .clang-format;
# `bash scripts/ci/check-format.sh --fix` rewrites them in place instead.
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(git ls-files '*.cc' '*.h' '*.c')
if [ "${1:-}" = "--fix" ]; then
  clang-format-14 -i "${files[@]}"
else
  clang-format-14 --dry-run --Werror "${files[@]}"
fi
