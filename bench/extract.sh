#!/usr/bin/env bash
# Extracts one ~200 MB encrypted archive (deflate level 1; text, random data and 2,000 small
# files) with `twk extract` and with `unzip -P`, and prints wall time, CPU time and peak
# resident memory, and the ratios to unzip (goal: twk at most 0.8 of unzip's time; peak
# memory bounded by a few 1 MiB chunks whatever the entry size).
# Usage: bench/extract.sh [build-dir]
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
(cd "$work/src" && zip -q -r -1 -P "$password" "$work/bench.zip" tree)
echo "archive: $(du -m "$work/bench.zip" | cut -f1) MB, $(unzip -Z1 "$work/bench.zip" | wc -l) entries"

# Runs a command; prints "wall cpu maxrss_kib".
measure() {
    /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" >/dev/null 2>"$work/stderr" ||
        { cat "$work/stderr" >&2; exit 1; }
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

runs=3
best() { # the run with the smallest wall time; the output folder is emptied before each
    local best_line="" line
    for _ in $(seq $runs); do
        rm -rf "$work/out"
        mkdir "$work/out"
        line=$(measure "$@")
        if [[ -z $best_line ]] || awk -v a="$line" -v b="$best_line" 'BEGIN { split(a,x," "); split(b,y," "); exit !(x[1] < y[1]) }'; then
            best_line=$line
        fi
    done
    echo "$best_line"
}

unzip_line=$(best unzip -qq -o -P "$password" "$work/bench.zip" -d "$work/out")
twk_line=$(best "$twk" extract "$work/bench.zip" -d "$work/out" -p "$password")
diff -r "$work/src/tree" "$work/out/tree" >/dev/null || { echo "twk's output differs" >&2; exit 1; }

read -r uw uc um <<<"$unzip_line"
read -r tw tc tm <<<"$twk_line"
printf '%-8s %8s %8s %10s\n' "" "wall s" "cpu s" "peak KiB"
printf '%-8s %8.3f %8.3f %10d\n' unzip "$uw" "$uc" "$um"
printf '%-8s %8.3f %8.3f %10d\n' twk "$tw" "$tc" "$tm"
awk -v tw="$tw" -v uw="$uw" -v tc="$tc" -v uc="$uc" 'BEGIN {
    printf "twk/unzip wall ratio %.2f, cpu ratio %.2f (goal: at most 0.80)\n", tw / uw, tc / uc }'
