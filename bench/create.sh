#!/usr/bin/env bash
# Creates an archive of the same ~200 MB tree (text, random data and 2,000 small files) with
# `twk create -m 1`, with `zip -r -1` and with `7z a -tzip -mx1 -mem=ZipCrypto`, all with a
# password, and prints wall time, CPU time and peak resident memory, and twk's ratios to zip
# and to 7z (goal: at most 0.8 of 7z's wall time). twk runs with its workers (as many as
# cores, at most 4) and, for reference, with TWK_THREADS=1 (no workers). twk's archives are
# checked afterwards, and the two must hold the same entries.
# Usage: bench/create.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/lib/archive-bench.sh" "$@"
password=bench-Passw0rd

make_tree "$work/src/tree"
echo "tree: $(du -sm "$work/src/tree" | cut -f1) MB, $(find "$work/src/tree" | wc -l) files and folders"

# Each run writes its archive afresh. The four take turns, three rounds, and each keeps its
# fastest run: load from elsewhere on the machine then weighs on all of them alike.
# keep NAME COMMAND...: runs the command once; NAME holds the line of its fastest run so far.
keep() {
    local name=$1 line
    shift
    line=$(measure "$@") || exit 1
    if [[ -z ${!name} ]] || awk -v a="$line" -v b="${!name}" \
        'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] < y[1]) }'; then
        printf -v "$name" '%s' "$line"
    fi
}
zip_line="" sz_line="" twk_line="" twk1_line=""
twk=$(cd "$(dirname "$twk")" && pwd)/twk # the runs go on in the source folder
cd "$work/src"
for _ in 1 2 3; do
    rm -f "$work/zip.zip" "$work/7z.zip" "$work/twk.zip" "$work/twk1.zip"
    keep zip_line zip -q -r -1 -P "$password" "$work/zip.zip" tree
    keep sz_line 7z a -tzip -mx1 -mem=ZipCrypto -p"$password" "$work/7z.zip" tree
    keep twk_line "$twk" create "$work/twk.zip" -m 1 -p "$password" tree
    keep twk1_line env TWK_THREADS=1 "$twk" create "$work/twk1.zip" -m 1 -p "$password" tree
done

unzip -qq -t -P "$password" "$work/twk.zip" || { echo "twk's archive does not test" >&2; exit 1; }
mkdir "$work/out"
unzip -qq -P "$password" "$work/twk.zip" -d "$work/out"
diff -r "$work/src/tree" "$work/out/tree" >/dev/null || { echo "twk's archive differs" >&2; exit 1; }
unzip -qq -t -P "$password" "$work/twk1.zip" ||
    { echo "twk's serial archive does not test" >&2; exit 1; }
[[ $(unzip -Z1 "$work/twk.zip") == $(unzip -Z1 "$work/twk1.zip") ]] ||
    { echo "twk's archives with and without workers differ" >&2; exit 1; }

read -r zw zc zm <<<"$zip_line"
read -r sw sc sm <<<"$sz_line"
read -r tw tc tm <<<"$twk_line"
read -r t1w t1c t1m <<<"$twk1_line"
printf '%-8s %8s %8s %10s %10s\n' "" "wall s" "cpu s" "peak KiB" "size MB"
printf '%-8s %8.3f %8.3f %10d %10d\n' zip "$zw" "$zc" "$zm" "$(du -m "$work/zip.zip" | cut -f1)"
printf '%-8s %8.3f %8.3f %10d %10d\n' 7z "$sw" "$sc" "$sm" "$(du -m "$work/7z.zip" | cut -f1)"
printf '%-8s %8.3f %8.3f %10d %10d\n' twk "$tw" "$tc" "$tm" "$(du -m "$work/twk.zip" | cut -f1)"
printf '%-8s %8.3f %8.3f %10d %10d\n' twk-1 "$t1w" "$t1c" "$t1m" \
    "$(du -m "$work/twk1.zip" | cut -f1)"
awk -v tw="$tw" -v zw="$zw" -v sw="$sw" -v t1w="$t1w" -v tc="$tc" -v zc="$zc" -v sc="$sc" 'BEGIN {
    printf "twk/zip wall ratio %.2f, cpu ratio %.2f\n", tw / zw, tc / zc
    printf "twk/7z  wall ratio %.2f, cpu ratio %.2f (goal: wall at most 0.80)\n", tw / sw, tc / sc
    printf "twk-1/zip wall ratio %.2f, twk-1/7z wall ratio %.2f (no workers)\n",
        t1w / zw, t1w / sw }'
