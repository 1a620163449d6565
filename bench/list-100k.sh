#!/usr/bin/env bash
# Lists an archive of 100,000 entries with `twk list` and with `unzip -l`, and prints the
# wall times and their ratio (goal: twk well under a second).
# Usage: bench/list-100k.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/lib/archive-bench.sh" "$@"

# The archive is written by python's zipfile: 100,000 small stored entries in 100 folders.
python3 - "$work/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(100_000):
        z.writestr(f'folder{i % 100:03d}/entry{i:06d}.txt', f'entry {i}\n')
PY

measure() { # keeps the listing for the line count; prints "wall cpu"
    /usr/bin/time -o "$work/time" -f '%e %U %S' "$@" >"$work/stdout" 2>/dev/null
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}

unzip_line=$(best : unzip -l "$work/many.zip")
twk_line=$(best : "$twk" list "$work/many.zip")
lines=$(wc -l <"$work/stdout")
[[ $lines -eq 100000 ]] || { echo "twk listed $lines lines" >&2; exit 1; }

read -r uw uc <<<"$unzip_line"
read -r tw tc <<<"$twk_line"
printf '%-8s %8s %8s\n' "" "wall s" "cpu s"
printf '%-8s %8.3f %8.3f\n' "unzip -l" "$uw" "$uc"
printf '%-8s %8.3f %8.3f\n' "twk list" "$tw" "$tc"
awk -v tw="$tw" -v uw="$uw" 'BEGIN { printf "twk/unzip wall ratio %.2f\n", (uw > 0 ? tw / uw : 0) }'
