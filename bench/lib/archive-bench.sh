# shellcheck shell=bash source-path=SCRIPTDIR
# Sourced with the script's arguments by the archive benchmarks not yet on common.sh's rounds:
# common.sh's setup plus `measure COMMAND...` ("wall cpu maxrss_kib") and
# `best PREPARE COMMAND...` (the fastest of three runs, PREPARE before each; ':' for none).

source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
bench_init "${1:-}"

measure() { bench_measure /dev/null "$work/stderr" "$@" | cut -d' ' -f1-3; }

best() {
    local prepare=$1 best_line="" line
    shift
    for _ in 1 2 3; do
        $prepare
        line=$(measure "$@")
        if [[ -z $best_line ]] || awk -v a="$line" -v b="$best_line" 'BEGIN { split(a,x," "); split(b,y," "); exit !(x[1] < y[1]) }'; then
            best_line=$line
        fi
    done
    echo "$best_line"
}
