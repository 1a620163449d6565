#!/usr/bin/env bash
# What only a Windows command line and file system bring to twk.exe, run under Wine: arguments
# beyond the ANSI code page (archive names, folders, passwords, entry names that a lost letter
# would turn into masks), absolute and \\?\ paths, paths past MAX_PATH, and two entries whose
# names differ only in case. Then tarnwick-setup.exe's command line: help, usage errors and
# --unattended end with their exit status and never wait on a window.
#   scripts/windows-twk-rows.sh BUILD-FOLDER     (WINEPREFIX as scripts/build-windows.sh sets it)
set -uo pipefail
build=${1:?the Windows build folder}
: "${WINEPREFIX:?set WINEPREFIX}"
twk=$build/bin/twk.exe
setup=$build/bin/tarnwick-setup.exe
drive=$WINEPREFIX/drive_c
rc=0
work=$drive/twk-rows
rm -rf "$work"
mkdir -p "$work/src/été"
trap 'rm -rf "$work"' EXIT
for name in ファイル.txt note.txt keep.txt plain.txt été/d.txt; do
  printf 'data of %s\n' "$name" >"$work/src/$name"
done
W='C:\twk-rows'

# One row: NAME WANT-STATUS twk-arguments...; its output lands in $work/out, $work/err.
row() {
  local name=$1 want=$2 got=0
  shift 2
  wine "$twk" "$@" >"$work/out" 2>"$work/err" || got=$?
  if [[ $got != "$want" ]]; then
    echo "twk.exe $name: exit $got, expected $want: $(tr -d '\r' <"$work/err")"; rc=1
  fi
}
# The listing of an archive names an entry / does not.
listed() { wine "$twk" list "$1" 2>/dev/null | tr -d '\r' | cut -f7 | grep -Fxq -- "$2"; }
not_listed() { ! listed "$@"; }
check() { # NAME CONDITION-COMMAND...
  local name=$1; shift
  "$@" || { echo "twk.exe $name: failed: $*"; rc=1; }
}

row "create with a non-ASCII archive name" 0 create "$W\\日本.zip" -C "$W\\src" ファイル.txt été
row "list of a non-ASCII archive name" 0 list "$W\\日本.zip"
check "list of a non-ASCII archive name" grep -q 'ファイル.txt' "$work/out"

row "extract into a non-ASCII folder" 0 extract "$W\\日本.zip" -d "$W\\sortie été"
check "extract into a non-ASCII folder" test -f "$work/sortie été/été/d.txt"

row "create with a Greek password" 0 create "$W\\p.zip" -p κωδικός -C "$W\\src" note.txt
row "extract with the Greek password" 0 extract "$W\\p.zip" -p κωδικός -d "$W\\right"
check "extract with the Greek password" cmp -s "$work/src/note.txt" "$work/right/note.txt"
row "extract with another Greek password" 1 extract "$W\\p.zip" -p κωδικόσ -d "$W\\wrong"

# Each letter the ANSI code page lacks once became '?', a mask matching every name as long.
row "create for delete" 0 create "$W\\d4.zip" -C "$W\\src" ファイル.txt note.txt keep.txt
row "delete of one non-ASCII entry" 0 delete "$W\\d4.zip" ファイル.txt
check "delete leaves note.txt" listed "$W\\d4.zip" note.txt
check "delete leaves keep.txt" listed "$W\\d4.zip" keep.txt
check "delete removes ファイル.txt" not_listed "$W\\d4.zip" ファイル.txt

row "create from an absolute path" 0 create "$W\\abs.zip" "$W\\src\\plain.txt"
check "an absolute path is stored without its root" listed "$W\\abs.zip" twk-rows/src/plain.txt
row "extract into a \\\\?\\ folder" 0 extract "$W\\d4.zip" -d "\\\\?\\$W\\verbatim"
check "extract into a \\\\?\\ folder" test -f "$work/verbatim/keep.txt"

long="$W\\out long"
while ((${#long} <= 280)); do long+='\a folder name of some length'; done
row "extract past MAX_PATH" 0 extract "$W\\d4.zip" -d "$long"
row "create past MAX_PATH" 0 create "$long\\long.zip" -C "$W\\src" note.txt
row "list past MAX_PATH" 0 list "$long\\long.zip"
check "list past MAX_PATH" grep -q 'note.txt' "$work/out"

python3 - "$work/case.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, data in (("File.txt", "first"), ("file.txt", "second"), ("other.txt", "other")):
        z.writestr(name, data)
PY
for overwrite in "" -o; do
  row "extract of a case pair ${overwrite:-without -o}" 1 extract "$W\\case.zip" -d "$W\\case$overwrite" $overwrite
  check "the case pair's first file stays" grep -qx first "$work/case$overwrite/File.txt"
  check "the case pair's second entry is named" grep -Fq \
    "twk: $W\\case.zip: file.txt: cannot create the file: names differ only in case" "$work/err"
  check "the entry after the pair is extracted" test -f "$work/case$overwrite/other.txt"
done

# tarnwick-setup.exe: standard output is a file here, so text goes there and no window opens;
# a window would keep the program running until the time-out.
setup_row() { # NAME WANT-STATUS PATTERN-ON-OUTPUT args...
  local name=$1 want=$2 pattern=$3 got=0
  shift 3
  timeout 60 wine "$setup" "$@" >"$work/out" 2>"$work/err" </dev/null || got=$?
  if [[ $got != "$want" ]]; then
    echo "tarnwick-setup.exe $name: exit $got, expected $want"; rc=1
  elif ! tr -d '\r' <"$work/out" | cat - "$work/err" | grep -q -- "$pattern"; then
    echo "tarnwick-setup.exe $name: no \"$pattern\" in its output"; rc=1
  fi
}
if [[ -x $setup ]]; then
  setup_row "/?" 0 "--unattended" '/?'
  setup_row "--bogus" 2 'unknown option "--bogus"' --bogus
  setup_row "/bogus" 2 'unknown option "/bogus"' /bogus
  setup_row "--unattended --bogus" 2 'unknown option "--bogus"' --unattended --bogus
  # Without its settings the unattended run says so on standard error, not in a box.
  TARNWICK_SETUP_CONF="$W\\missing.conf" \
    setup_row "/unattended without settings" 1 'missing.conf' /unattended --dir "$W\\install"
else
  echo "tarnwick-setup.exe's command line: skipped (not built)"
fi

[[ $rc == 0 ]] && echo "twk.exe and tarnwick-setup.exe take Windows command lines and paths"
exit $rc
