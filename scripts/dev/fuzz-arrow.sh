#!/usr/bin/env bash
# Bounded fuzzing of the Arrow IPC decoder with libFuzzer (clang), seeded with the streams
# of the apache-arrow cross-check fixtures. Usage: scripts/dev/fuzz-arrow.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-60}"
build=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOMBRIX_FUZZ=ON -DOMBRIX_SANITIZE=ON >/dev/null
cmake --build "$build" --target fuzz_arrow_decoder
corpus="$build/arrow-corpus"
mkdir -p "$corpus"
node --input-type=module -e "
  import * as A from 'apache-arrow';
  import fs from 'node:fs';
  import { primitiveTable, nestedTable, seriesTable } from './test/support/arrow-fixtures.mjs';
  import { compressionBomb, deltaDictionaryStream } from './test/support/hostile-arrow.mjs';
  const tables = { primitive: primitiveTable(), nested: nestedTable(), series: seriesTable(40) };
  for (const [name, table] of Object.entries(tables)) {
    fs.writeFileSync('$corpus/seed-' + name + '.arrows', A.tableToIPC(table, 'stream'));
  }
  // Compressed bodies and delta dictionaries, which the tables above do not reach.
  const streams = {
    zstd: compressionBomb({ columns: 2, rows: 64, claim: 512, frameBytes: 512 }),
    deltas: deltaDictionaryStream({ deltas: 3, entries: 5, width: 6 }).stream,
  };
  for (const [name, stream] of Object.entries(streams)) fs.writeFileSync('$corpus/seed-' + name + '.arrows', stream);
"
mkdir -p "$build/arrow-crashes"
cp test/fuzz/regressions/* "$corpus/"
"$build/fuzz_arrow_decoder" "$corpus" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
  -artifact_prefix="$build/arrow-crashes/" -print_final_stats=1
