#!/usr/bin/env bash
# Runs every stress script under test/stress on loopback, each bounded in
# time, and prints what each held. Usage: scripts/dev/stress.sh [scale, default 1]
# (scale 0.1 for a quick run). OMBRIX_NATIVE_PATH picks another build, e.g.
# the ASan one: see scripts/dev/test-sanitized.sh for the environment it needs.
set -uo pipefail
cd "$(dirname "$0")/../.."
scale="${1:-1}"
failed=0
for script in test/stress/*.mjs; do
  echo "== $script"
  start=$(date +%s%N)
  timeout --signal=KILL 300 node --expose-gc "$script" "$scale"
  rc=$?
  ms=$((($(date +%s%N) - start) / 1000000))
  printf '   (%d.%d s, exit %d)\n' $((ms / 1000)) $((ms % 1000 / 100)) "$rc"
  [ "$rc" -eq 0 ] || failed=1
done
exit "$failed"
