#!/usr/bin/env bash
# Lists an archive of 100,000 entries with `twk list` and with `unzip -l`, and prints the
# wall times and their ratio (goal: twk well under a second).
# Usage: bench/list-100k.sh [build-dir] [rounds]
# The rows' cmd_ arrays are read by bench_rounds through their names.
# shellcheck source-path=SCRIPTDIR disable=SC2034
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
bench_init "${1:-}" unzip
runs=${2:-3}

# The archive is written by python's zipfile: 100,000 small stored entries in 100 folders.
python3 - "$work/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:
    for i in range(100_000):
        z.writestr(f'folder{i % 100:03d}/entry{i:06d}.txt', f'entry {i}\n')
PY

cmd_unzip=(unzip -l "$work/many.zip")
cmd_twk=("$twk" list "$work/many.zip")
check_twk() {
    local lines
    lines=$(wc -l <"$work/twk.out")
    [[ $lines -eq 100000 ]] || fail "twk listed $lines lines"
}

report_header "$runs"
bench_rounds "$runs" unzip twk
report_row "unzip -l" unzip unzip
report_row "twk list" twk unzip
awk -v w="${best[twk]%% *}" 'BEGIN { printf "  twk list: wall %.3f s (goal: well under 1 s)\n", w }'
