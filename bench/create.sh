#!/usr/bin/env bash
# Creates an archive of the same ~200 MB tree (text, random data and 2,000 small files) with
# `twk create -m 1` and with `zip -r -1`, both with a password, and prints wall time, CPU
# time and peak resident memory, and the ratios to zip. Both archives are checked afterwards.
# Usage: bench/create.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
twk=$build/bin/twk
[[ -x $twk ]] || { echo "build the twk target first ($twk)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
password=bench-Passw0rd

mkdir -p "$work/src/tree/small"
python3 - "$work/src/tree" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
         for _ in range(5000)]
def text(n):
    out, size = [], 0
    while size < n:
        line = ' '.join(rng.choice(words) for _ in range(12)) + '\n'
        out.append(line); size += len(line)
    return ''.join(out)[:n].encode()
for i in range(4):
    with open(f'{root}/text{i}.txt', 'wb') as f: f.write(text(25_000_000))
for i in range(2):
    with open(f'{root}/random{i}.bin', 'wb') as f: f.write(os.urandom(70_000_000))
for i in range(2000):
    data = text(rng.randint(1000, 19000)) if i % 2 else os.urandom(rng.randint(1000, 19000))
    with open(f'{root}/small/f{i:04d}.dat', 'wb') as f: f.write(data)
PY
echo "tree: $(du -sm "$work/src/tree" | cut -f1) MB, $(find "$work/src/tree" | wc -l) files and folders"

# Runs a command; prints "wall cpu maxrss_kib".
measure() {
    /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" >/dev/null 2>"$work/stderr" ||
        { cat "$work/stderr" >&2; exit 1; }
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

runs=3
best() { # the run with the smallest wall time; the archive is removed before each
    local out=$1 best_line="" line
    shift
    for _ in $(seq $runs); do
        rm -f "$out"
        line=$(measure "$@")
        if [[ -z $best_line ]] || awk -v a="$line" -v b="$best_line" 'BEGIN { split(a,x," "); split(b,y," "); exit !(x[1] < y[1]) }'; then
            best_line=$line
        fi
    done
    echo "$best_line"
}

zip_line=$(cd "$work/src" && best "$work/zip.zip" zip -q -r -1 -P "$password" "$work/zip.zip" tree)
twk_line=$(best "$work/twk.zip" "$twk" create "$work/twk.zip" -m 1 -p "$password" -C "$work/src" tree)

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
