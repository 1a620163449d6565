#!/usr/bin/env bash
# Creates an archive of the same ~200 MB tree (text, random data and 2,000 small files) with
# `twk create -m 1`, with `zip -r -1`, with `7z a -tzip -mx1 -mem=ZipCrypto` and with bsdtar
# (zip format, level 1, traditional encryption), all with a password, and prints wall time, CPU
# time and peak resident memory, and twk's ratios to each (goal: at most 0.8 of 7z's wall time). twk runs with its workers (as many as
# cores, at most 4) and, for reference, with TWK_THREADS=1 (no workers). twk's archives are
# checked afterwards, and the two must hold the same entries.
# Usage: bench/create.sh [build-dir] [rounds]
# The rows' cmd_ arrays are read by bench_rounds through their names.
# shellcheck source-path=SCRIPTDIR disable=SC2034
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
bench_init "${1:-}" zip unzip 7z bsdtar
runs=${2:-3}
password=bench-Passw0rd

make_tree "$work/src/tree"
echo "tree: $(du -sm "$work/src/tree" | cut -f1) MB, $(find "$work/src/tree" | wc -l) files and folders"

# Each run writes its archive afresh.
cmd_zip=(zip -q -r -1 -P "$password" "$work/zip.zip" tree)
prep_zip() { rm -f "$work/zip.zip"; }
cmd_7z=(7z a -tzip -mx1 -mem=ZipCrypto -p"$password" "$work/7z.zip" tree)
prep_7z() { rm -f "$work/7z.zip"; }
cmd_bsdtar=(bsdtar -c -f "$work/bsdtar.zip" --format zip
    --options zip:compression-level=1,zip:encryption=zipcrypt --passphrase "$password" tree)
prep_bsdtar() { rm -f "$work/bsdtar.zip"; }
cmd_twk=("$twk" create "$work/twk.zip" -m 1 -p "$password" tree)
prep_twk() { rm -f "$work/twk.zip"; }
cmd_twk1=(env TWK_THREADS=1 "$twk" create "$work/twk1.zip" -m 1 -p "$password" tree)
prep_twk1() { rm -f "$work/twk1.zip"; }
cd "$work/src"
bench_rounds "$runs" zip 7z bsdtar twk twk1

unzip -qq -t -P "$password" "$work/twk.zip" || fail "twk's archive does not test"
mkdir "$work/out"
unzip -qq -P "$password" "$work/twk.zip" -d "$work/out"
diff -r "$work/src/tree" "$work/out/tree" >/dev/null || fail "twk's archive differs"
unzip -qq -t -P "$password" "$work/twk1.zip" || fail "twk's serial archive does not test"
[[ $(unzip -Z1 "$work/twk.zip") == $(unzip -Z1 "$work/twk1.zip") ]] ||
    fail "twk's archives with and without workers differ"

report_header "$runs"
for row in zip 7z bsdtar twk twk1; do
    echo "  $row: archive $(du -m "$work/$row.zip" | cut -f1) MB"
done
echo "against zip -r -1:"
report_row "zip -r -1" zip zip
report_row "twk create -m 1" twk zip
report_row "twk create (no workers)" twk1 zip
echo "against 7z a -mx1:"
report_row "7z a -mx1" 7z 7z
report_row "twk create -m 1" twk 7z
report_row "twk create (no workers)" twk1 7z
echo "against bsdtar (zip, level 1):"
report_row "bsdtar" bsdtar bsdtar
report_row "twk create -m 1" twk bsdtar
report_row "twk create (no workers)" twk1 bsdtar
report_goal "twk/7z" twk 7z wall 0.80
