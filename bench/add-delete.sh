#!/usr/bin/env bash
# Changes one ~200 MB encrypted archive (deflate level 1; text, random data and 2,000 small
# files) in place, with twk and with zip side by side: adds one 10 MB file (`twk add` against
# `zip`), then deletes half of the entries (`twk delete` against `zip -d`). Both write a new
# archive beside the old one and rename it; twk also flushes it to the disk first. Prints wall
# time, CPU time and peak resident memory, and the ratios to zip (goal: at most 1.0 each).
# Every result is checked against the other tool's.
# Usage: bench/add-delete.sh [build-dir] [rounds]
# The rows' cmd_ arrays are read by bench_rounds through their names.
# shellcheck source-path=SCRIPTDIR disable=SC2034
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
bench_init "${1:-}" zip unzip
runs=${2:-3}
password=bench-Passw0rd

make_tree "$work/src/tree"
(cd "$work/src" && zip -q -r -1 -P "$password" "$work/bench.zip" tree)
echo "archive: $(du -m "$work/bench.zip" | cut -f1) MB, $(unzip -Z1 "$work/bench.zip" | wc -l) entries"
mkdir "$work/new"
make_text "$work/new/added.txt" 10000000 2

# Each run starts from a fresh copy of the archive (the copy is not timed); zip runs first in
# every round, so twk's result is checked against the one zip has just made.
fresh_zip() { cp "$work/bench.zip" "$work/zip.zip"; }
fresh_twk() { cp "$work/bench.zip" "$work/twk.zip"; }
same_result() {
    diff <(unzip -Z1 "$work/zip.zip") <(unzip -Z1 "$work/twk.zip") >/dev/null ||
        fail "twk's $1 left other entries than zip's"
    unzip -qq -t -P "$password" "$work/twk.zip" || fail "twk's $1 does not test"
}

prep_zip_add() { fresh_zip; }
cmd_zip_add=(zip -q -1 -j -P "$password" "$work/zip.zip" "$work/new/added.txt")
prep_twk_add() { fresh_twk; }
cmd_twk_add=("$twk" add "$work/twk.zip" -m 1 -p "$password" -C "$work/new" added.txt)
check_twk_add() {
    same_result add
    unzip -p -P "$password" "$work/twk.zip" added.txt | cmp -s - "$work/new/added.txt" ||
        fail "twk's added entry differs"
}

# Half of the entries: the small files f0000 to f0999.
prep_zip_delete() { fresh_zip; }
cmd_zip_delete=(zip -q -d "$work/zip.zip" 'tree/small/f0*')
prep_twk_delete() { fresh_twk; }
cmd_twk_delete=("$twk" delete "$work/twk.zip" 'tree/small/f0*')
check_twk_delete() { same_result delete; }

report_header "$runs"
bench_rounds "$runs" zip_add twk_add
report_row "zip add" zip_add zip_add
report_row "twk add" twk_add zip_add
bench_rounds "$runs" zip_delete twk_delete
echo "  entries left: $(unzip -Z1 "$work/twk.zip" | wc -l)"
report_row "zip -d" zip_delete zip_delete
report_row "twk delete" twk_delete zip_delete
report_goal "twk add / zip" twk_add zip_add wall 1.00
report_goal "twk add / zip" twk_add zip_add cpu 1.00
report_goal "twk delete / zip -d" twk_delete zip_delete wall 1.00
report_goal "twk delete / zip -d" twk_delete zip_delete cpu 1.00
