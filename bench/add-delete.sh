#!/usr/bin/env bash
# Changes one ~200 MB encrypted archive (deflate level 1; text, random data and 2,000 small
# files) in place, with twk and with zip side by side: adds one 10 MB file (`twk add` against
# `zip`), then deletes half of the entries (`twk delete` against `zip -d`). Both write a new
# archive beside the old one and rename it; twk also flushes it to the disk first. Prints wall
# time, CPU time and peak resident memory, and the ratios to zip (goal: at most 1.0 each).
# Every result is checked against the other tool's.
# Usage: bench/add-delete.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/lib/archive-bench.sh" "$@"
password=bench-Passw0rd

make_tree "$work/src/tree"
(cd "$work/src" && zip -q -r -1 -P "$password" "$work/bench.zip" tree)
echo "archive: $(du -m "$work/bench.zip" | cut -f1) MB, $(unzip -Z1 "$work/bench.zip" | wc -l) entries"
mkdir "$work/new"
python3 - "$work/new/added.txt" <<'PY'
import random, sys
rng = random.Random(2)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
         for _ in range(5000)]
out, size = [], 0
while size < 10_000_000:
    line = ' '.join(rng.choice(words) for _ in range(12)) + '\n'
    out.append(line); size += len(line)
open(sys.argv[1], 'wb').write(''.join(out)[:10_000_000].encode())
PY

# Each run starts from a fresh copy of the archive (the copy is not timed).
fresh_zip() { cp "$work/bench.zip" "$work/zip.zip"; }
fresh_twk() { cp "$work/bench.zip" "$work/twk.zip"; }

# Names in one archive as the other tool sees them, and the contents of the changed entries.
same_result() {
    diff <(unzip -Z1 "$work/zip.zip") <(unzip -Z1 "$work/twk.zip") >/dev/null ||
        { echo "twk's $1 left other entries than zip's" >&2; exit 1; }
    unzip -qq -t -P "$password" "$work/twk.zip" || { echo "twk's $1 does not test" >&2; exit 1; }
}

add_zip=$(cd "$work/new" && best fresh_zip zip -q -1 -P "$password" "$work/zip.zip" added.txt)
add_twk=$(best fresh_twk "$twk" add "$work/twk.zip" -m 1 -p "$password" -C "$work/new" added.txt)
same_result add
[[ $(unzip -p -P "$password" "$work/twk.zip" added.txt | cmp - "$work/new/added.txt" && echo same) == same ]] ||
    { echo "twk's added entry differs" >&2; exit 1; }

# Half of the entries: the small files f0000 to f0999.
del_zip=$(best fresh_zip zip -q -d "$work/zip.zip" 'tree/small/f0*')
del_twk=$(best fresh_twk "$twk" delete "$work/twk.zip" 'tree/small/f0*')
same_result delete
echo "entries left: $(unzip -Z1 "$work/twk.zip" | wc -l)"

printf '%-12s %8s %8s %10s\n' "" "wall s" "cpu s" "peak KiB"
ratios() {
    local what=$1 zip_line=$2 twk_line=$3 zw zc zm tw tc tm
    read -r zw zc zm <<<"$zip_line"
    read -r tw tc tm <<<"$twk_line"
    printf '%-12s %8.3f %8.3f %10d\n' "zip $what" "$zw" "$zc" "$zm"
    printf '%-12s %8.3f %8.3f %10d\n' "twk $what" "$tw" "$tc" "$tm"
    awk -v what="$what" -v tw="$tw" -v zw="$zw" -v tc="$tc" -v zc="$zc" 'BEGIN {
        printf "%s: twk/zip wall ratio %.2f, cpu ratio %.2f (goal: at most 1.00)\n", what, tw / zw, tc / zc }'
}
ratios add "$add_zip" "$add_twk"
ratios delete "$del_zip" "$del_twk"
