#!/usr/bin/env bash
# Many small entries, where real archives live: extracts and tests (a) one archive of 20,000
# files of 1 to 8 KB, once plain and once encrypted, and (b) every jar under /usr/share/java,
# each into a folder of its own, with twk, unzip and bsdtar; and lists a one-entry archive 200
# times with twk and with `unzip -l`. The rows take turns round after round (ROUNDS, default 3),
# each extraction into an empty folder; the best of the rounds is kept. twk runs with its
# workers and, for reference, with TWK_THREADS=1 (no workers).
# Goals on a 2-core machine (wall time): extraction at most 0.6 of `unzip -qo -d` and 0.8 of
# bsdtar; test at most 0.6 of `unzip -tq`; list at most 1.0 of `unzip -l`.
# Usage: bench/small-files.sh [build-dir] [rounds]
# The rows' cmd_ arrays are read by bench_rounds through their names.
# shellcheck source-path=SCRIPTDIR disable=SC2034,SC2016
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
bench_init "${1:-}" zip unzip bsdtar
runs=${2:-${ROUNDS:-3}}
password=bench-Passw0rd

# 100 folders of 200 files, text and random data alternating, 1,000 to 8,000 bytes each.
python3 -c "$bench_text_py"'
import os, sys
root = sys.argv[1]
rng = random.Random(7)
words = make_words(rng)
for d in range(100):
    os.makedirs(f"{root}/d{d:03d}")
    for i in range(200):
        n = rng.randint(1000, 8000)
        data = make_text(rng, words, n) if i % 2 else os.urandom(n)
        with open(f"{root}/d{d:03d}/f{i:03d}.dat", "wb") as f: f.write(data)
' "$work/src/tree"
(cd "$work/src" && zip -q -r -6 "$work/plain.zip" tree &&
    zip -q -r -6 -P "$password" "$work/enc.zip" tree)
echo "archive: $(du -m "$work/plain.zip" | cut -f1) MB, $(unzip -Z1 "$work/plain.zip" | wc -l) entries"

# Jars: the files themselves, not the links to them.
mapfile -t jars < <(find /usr/share/java -name '*.jar' -type f 2>/dev/null | sort)
if ((${#jars[@]} == 0)); then
    echo "no jar under /usr/share/java: the jar rows are left out"
else
    entries=0
    for j in "${jars[@]}"; do entries=$((entries + $(unzip -Z1 "$j" | wc -l))); done
    echo "jars: ${#jars[@]} under /usr/share/java, $(du -cm "${jars[@]}" | tail -1 | cut -f1) MB, $entries entries"
fi

dest=$work/out
empty_out() { rm -rf "$dest" && mkdir "$dest"; }

# One command per jar, each into out/N; stops at the first failure.
each_jar='tool=$1; shift; n=0
for j in "${jars[@]}"; do
    n=$((n + 1))
    case $tool in
    twk) "$twk" extract "$j" -d "$dest/$n" >/dev/null ;;
    unzip) unzip -qo "$j" -d "$dest/$n" ;;
    bsdtar) mkdir -p "$dest/$n" && bsdtar -xf "$j" -C "$dest/$n" ;;
    twk-test) "$twk" test "$j" >/dev/null ;;
    unzip-test) unzip -tqq "$j" ;;
    esac || exit 1
done'
jar_cmd() { echo "jars=($(printf '%q ' "${jars[@]}")); twk=$(printf %q "$twk"); dest=$(printf %q "$dest"); $each_jar"; }

rows=()
# row NAME EMPTY-OUT COMMAND...: a row; with EMPTY-OUT 1 its output folder is emptied first.
row() {
    local name=$1 prepare=$2
    shift 2
    declare -g -a "cmd_$name=()"
    local -n cmd="cmd_$name"
    cmd=("$@")
    ((prepare)) && eval "prep_$name() { empty_out; }"
    rows+=("$name")
}
for kind in plain enc; do
    pass=()
    [[ $kind == enc ]] && pass=(-p "$password")
    upass=()
    [[ $kind == enc ]] && upass=(-P "$password")
    bpass=()
    [[ $kind == enc ]] && bpass=(--passphrase "$password")
    row "${kind}_x_twk" 1 "$twk" extract "$work/$kind.zip" -d "$dest" "${pass[@]}"
    row "${kind}_x_twk1" 1 env TWK_THREADS=1 "$twk" extract "$work/$kind.zip" -d "$dest" "${pass[@]}"
    row "${kind}_x_unzip" 1 unzip -qo "${upass[@]}" "$work/$kind.zip" -d "$dest"
    row "${kind}_x_bsdtar" 1 bsdtar -xf "$work/$kind.zip" "${bpass[@]}" -C "$dest"
    row "${kind}_t_twk" 0 "$twk" test "$work/$kind.zip" "${pass[@]}"
    row "${kind}_t_twk1" 0 env TWK_THREADS=1 "$twk" test "$work/$kind.zip" "${pass[@]}"
    row "${kind}_t_unzip" 0 unzip -tq "${upass[@]}" "$work/$kind.zip"
done
if ((${#jars[@]} > 0)); then
    row jar_x_twk 1 bash -c "$(jar_cmd)" _ twk
    row jar_x_twk1 1 env TWK_THREADS=1 bash -c "$(jar_cmd)" _ twk
    row jar_x_unzip 1 bash -c "$(jar_cmd)" _ unzip
    row jar_x_bsdtar 1 bash -c "$(jar_cmd)" _ bsdtar
    row jar_t_twk 0 bash -c "$(jar_cmd)" _ twk-test
    row jar_t_unzip 0 bash -c "$(jar_cmd)" _ unzip-test
fi

# The cost of starting: one small entry listed 200 times.
echo "one entry" >"$work/one.txt"
(cd "$work" && zip -q one.zip one.txt)
row list_twk 0 bash -c 'for _ in {1..200}; do "$1" list "$2" >/dev/null || exit 1; done' _ "$twk" "$work/one.zip"
row list_unzip 0 bash -c 'for _ in {1..200}; do unzip -l "$1" >/dev/null || exit 1; done' _ "$work/one.zip"

# twk's output is checked once against the source.
empty_out
"$twk" extract "$work/plain.zip" -d "$dest" >/dev/null
diff -r "$work/src/tree" "$dest/tree" >/dev/null || fail "twk's plain output differs"
empty_out
"$twk" extract "$work/enc.zip" -d "$dest" -p "$password" >/dev/null
diff -r "$work/src/tree" "$dest/tree" >/dev/null || fail "twk's encrypted output differs"

report_header "$runs"
bench_rounds "$runs" "${rows[@]}"
for kind in plain enc jar; do
    [[ -n ${best[${kind}_x_twk]:-} ]] || continue
    echo "$kind:"
    report_row "unzip extract" "${kind}_x_unzip" "${kind}_x_unzip"
    report_row "bsdtar extract" "${kind}_x_bsdtar" "${kind}_x_unzip"
    report_row "twk extract" "${kind}_x_twk" "${kind}_x_unzip"
    [[ -z ${best[${kind}_x_twk1]:-} ]] || report_row "twk extract, 1 thread" "${kind}_x_twk1" "${kind}_x_unzip"
    report_row "unzip test" "${kind}_t_unzip" "${kind}_t_unzip"
    report_row "twk test" "${kind}_t_twk" "${kind}_t_unzip"
    [[ -z ${best[${kind}_t_twk1]:-} ]] || report_row "twk test, 1 thread" "${kind}_t_twk1" "${kind}_t_unzip"
done
echo "list of one entry, 200 runs:"
report_row "unzip -l" list_unzip list_unzip
report_row "twk list" list_twk list_unzip
echo "goals:"
for kind in plain enc jar; do
    [[ -n ${best[${kind}_x_twk]:-} ]] || continue
    report_goal "$kind twk extract / unzip" "${kind}_x_twk" "${kind}_x_unzip" wall 0.60
    report_goal "$kind twk extract / bsdtar" "${kind}_x_twk" "${kind}_x_bsdtar" wall 0.80
    report_goal "$kind twk extract / one thread" "${kind}_x_twk" "${kind}_x_twk1" wall 1.00
    report_goal "$kind twk test / unzip" "${kind}_t_twk" "${kind}_t_unzip" wall 0.60
done
report_goal "twk list / unzip -l" list_twk list_unzip wall 1.00
echo "load after: $(load_average) ($(nproc) cores)"
