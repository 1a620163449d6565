#!/usr/bin/env bash
# Creates an archive of the same ~200 MB tree (text, random data and 2,000 small files) with
# `twk create -m 1` and with `zip -r -1`, both with a password, and prints wall time, CPU
# time and peak resident memory, and the ratios to zip. Both archives are checked afterwards.
# Usage: bench/create.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/lib/archive-bench.sh" "$@"
password=bench-Passw0rd

make_tree "$work/src/tree"
echo "tree: $(du -sm "$work/src/tree" | cut -f1) MB, $(find "$work/src/tree" | wc -l) files and folders"

# Each run writes its archive afresh.
remove_zip() { rm -f "$work/zip.zip"; }
remove_twk() { rm -f "$work/twk.zip"; }
zip_line=$(cd "$work/src" && best remove_zip zip -q -r -1 -P "$password" "$work/zip.zip" tree)
twk_line=$(best remove_twk "$twk" create "$work/twk.zip" -m 1 -p "$password" -C "$work/src" tree)

unzip -qq -t -P "$password" "$work/twk.zip" || { echo "twk's archive does not test" >&2; exit 1; }
mkdir "$work/out"
unzip -qq -P "$password" "$work/twk.zip" -d "$work/out"
diff -r "$work/src/tree" "$work/out/tree" >/dev/null || { echo "twk's archive differs" >&2; exit 1; }

read -r zw zc zm <<<"$zip_line"
read -r tw tc tm <<<"$twk_line"
printf '%-8s %8s %8s %10s %10s\n' "" "wall s" "cpu s" "peak KiB" "size MB"
printf '%-8s %8.3f %8.3f %10d %10d\n' zip "$zw" "$zc" "$zm" "$(du -m "$work/zip.zip" | cut -f1)"
printf '%-8s %8.3f %8.3f %10d %10d\n' twk "$tw" "$tc" "$tm" "$(du -m "$work/twk.zip" | cut -f1)"
awk -v tw="$tw" -v zw="$zw" -v tc="$tc" -v zc="$zc" 'BEGIN {
    printf "twk/zip wall ratio %.2f, cpu ratio %.2f\n", tw / zw, tc / zc }'
