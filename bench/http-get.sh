#!/usr/bin/env bash
# Fetches a 200 MB file from a local python3 http.server with `twk get` (into a file with
# -o, and to standard output) and with `curl -0`, checks the bytes, and prints wall time,
# CPU time and peak resident memory, the ratios to curl, and twk's peak memory against
# the body size (goal: below 2.5 times the body).
# Usage: bench/http-get.sh [build-dir] [rounds]
# The rows' cmd_ and out_ arrays are read by bench_rounds through their names.
# shellcheck source-path=SCRIPTDIR disable=SC2034
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
bench_init "${1:-}" curl
runs=${2:-3}

size=$((200 * 1000 * 1000))
mkdir "$work/www"
head -c "$size" /dev/urandom >"$work/www/big.bin"
start_http_server "$work/www"
url="http://127.0.0.1:$http_port/big.bin"

check_bytes() {  # file label
    cmp -s "$1" "$work/www/big.bin" ||
        fail "$2: received bytes differ from the served file"
    rm -f "$1"
}

cmd_file=("$twk" get "$url" -o "$work/twk-file.bin")
check_file() {
    check_bytes "$work/twk-file.bin" "twk get -o"
    [[ $(tail -n 1 "$work/file.err") == "status=200 total=$size received=$size" ]] ||
        fail "twk get -o: unexpected counters: $(tail -n 1 "$work/file.err")"
}
cmd_stdout=("$twk" get "$url")
check_stdout() { check_bytes "$work/stdout.out" "twk get (stdout)"; }
cmd_curl=(curl -s -0 -o "$work/curl.bin" "$url")
check_curl() { check_bytes "$work/curl.bin" "curl -0"; }

echo "fetch 200 MB over loopback (python3 http.server, best of $runs interleaved rounds, load $(load_average))"
bench_rounds "$runs" file stdout curl
report_row "twk get -o FILE" file curl
report_row "twk get > FILE" stdout curl
report_row "curl -0 -o FILE" curl curl
rss_per_body() {  # label row
    read -r _ _ m _ <<<"${best[$2]}"
    awk -v label="$1" -v m="$m" -v size="$size" \
        'BEGIN { printf "  peak RSS / body, %-16s %5.2f (goal: below 2.5)\n", label ":", m * 1024 / size }'
}
rss_per_body "twk get -o FILE" file
rss_per_body "twk get > FILE" stdout
