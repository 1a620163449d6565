#!/usr/bin/env bash
# Extracts one ~200 MB encrypted archive (deflate level 1; text, random data and 2,000 small
# files) with `twk extract` and with `unzip -P`, and prints wall time, CPU time and peak
# resident memory, and the ratios to unzip (goal: twk at most 0.7 of unzip's time; peak
# memory bounded by a few 1 MiB chunks whatever the entry size).
# Usage: bench/extract.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/lib/archive-bench.sh" "$@"
password=bench-Passw0rd

make_tree "$work/src/tree"
(cd "$work/src" && zip -q -r -1 -P "$password" "$work/bench.zip" tree)
echo "archive: $(du -m "$work/bench.zip" | cut -f1) MB, $(unzip -Z1 "$work/bench.zip" | wc -l) entries"

# Each run extracts into an empty folder.
empty_out() { rm -rf "$work/out"; mkdir "$work/out"; }
unzip_line=$(best empty_out unzip -qq -o -P "$password" "$work/bench.zip" -d "$work/out")
twk_line=$(best empty_out "$twk" extract "$work/bench.zip" -d "$work/out" -p "$password")
diff -r "$work/src/tree" "$work/out/tree" >/dev/null || { echo "twk's output differs" >&2; exit 1; }

read -r uw uc um <<<"$unzip_line"
read -r tw tc tm <<<"$twk_line"
printf '%-8s %8s %8s %10s\n' "" "wall s" "cpu s" "peak KiB"
printf '%-8s %8.3f %8.3f %10d\n' unzip "$uw" "$uc" "$um"
printf '%-8s %8.3f %8.3f %10d\n' twk "$tw" "$tc" "$tm"
awk -v tw="$tw" -v uw="$uw" -v tc="$tc" -v uc="$uc" 'BEGIN {
    printf "twk/unzip wall ratio %.2f, cpu ratio %.2f (goal: at most 0.70)\n", tw / uw, tc / uc }'
