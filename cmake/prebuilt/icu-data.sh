#!/usr/bin/env bash
# Writes a C file holding an ICU common data package with only the items
# given, taken out of Debian's libicudata: the module needs UTS #46's
# normalization data for IDNA, not 30 MB of locales, collation and
# converters. The rest of the Unicode properties ICU uses are compiled into
# libicuuc itself.
# Usage: icu-data.sh LIBICUDATA OUT.c ITEM...   (needs icupkg and genccode: icu-devtools)
set -euo pipefail
lib=$1
out=$2
shift 2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The package is the one symbol icudt<N>_dat, alone in .rodata.
read -r value size name < <(readelf --dyn-syms -W "$lib" | awk '$8 ~ /^icudt[0-9]+_dat$/ { print $2, $3, $8 }')
[ -n "${name:-}" ] || { echo "icu-data.sh: $lib has no icudt*_dat symbol" >&2; exit 1; }
read -r addr offset < <(readelf -S -W "$lib" | awk '$2 == ".rodata" { print $4, $5 }')
size=$((size))
start=$((0x$value - 0x$addr + 0x$offset))
entry=${name%_dat}
# icupkg wants the file named as its items' prefix (icudt72l/...).
dd if="$lib" of="$work/full.dat" bs=1M iflag=skip_bytes,count_bytes skip="$start" count="$size" status=none
prefix=$({ icupkg -l "$work/full.dat" 2>&1 || true; } | sed -n 's/.*item name "\([^/]*\)\/.*/\1/p' | sed -n 1p)
[ -n "$prefix" ] || { echo "icu-data.sh: no ICU data in $lib" >&2; exit 1; }
mv "$work/full.dat" "$work/$prefix.dat"

icupkg -l "$work/$prefix.dat" > "$work/all.lst"
for item in "$@"; do
  grep -qx "$item" "$work/all.lst" || { echo "icu-data.sh: $lib has no $item" >&2; exit 1; }
done
printf '%s\n' "$@" | grep -vxFf - "$work/all.lst" > "$work/remove.lst"
mkdir "$work/small"
icupkg -r "$work/remove.lst" "$work/$prefix.dat" "$work/small/$prefix.dat"
# genccode names the array after the file: icudt72.dat gives icudt72_dat, the symbol libicuuc links.
mv "$work/small/$prefix.dat" "$work/$entry.dat"
genccode -q -d "$work" "$work/$entry.dat"
mv "$work/${entry}_dat.c" "$out"
