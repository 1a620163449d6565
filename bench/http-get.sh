#!/usr/bin/env bash
# Fetches a 200 MB file from a local python3 http.server with `twk get` (into a file with
# -o, and to standard output) and with `curl -0`, and prints wall time, CPU time and peak
# resident memory, the ratios to curl, and twk's peak memory against the body size
# (goal: below 2.5 times the body).
# Usage: bench/http-get.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
twk=$build/bin/twk
[[ -x $twk ]] || { echo "build the twk target first ($twk)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

size=$((200 * 1000 * 1000))
mkdir "$work/www"
head -c "$size" /dev/urandom >"$work/www/big.bin"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

port=$(free_port)
(cd "$work/www" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=($!)
wait_port "$port"
url="http://127.0.0.1:$port/big.bin"

# Runs a command (its stdout to $work/stdout); prints "wall cpu maxrss_kib".
measure() {
    /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" >"$work/stdout" 2>"$work/stderr"
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

runs=3
best() {  # the run with the smallest wall time
    local best_line="" line
    for _ in $(seq $runs); do
        line=$(measure "$@")
        if [[ -z $best_line ]] || awk -v a="$line" -v b="$best_line" 'BEGIN { split(a,x," "); split(b,y," "); exit !(x[1] < y[1]) }'; then
            best_line=$line
        fi
    done
    echo "$best_line"
}

check() {  # file name label
    cmp -s "$1" "$work/www/big.bin" || { echo "$2: received bytes differ from the served file" >&2; exit 1; }
}

file_run=$(best "$twk" get "$url" -o "$work/twk-file.bin")
check "$work/twk-file.bin" "twk get -o"
tail -n 1 "$work/stderr" | grep -qx "status=200 total=$size received=$size" ||
    { echo "twk get -o: unexpected counters: $(tail -n 1 "$work/stderr")" >&2; exit 1; }
rm -f "$work/twk-file.bin"

stdout_run=$(best "$twk" get "$url")
check "$work/stdout" "twk get (stdout)"

curl_run=$(best curl -s -0 -o "$work/curl.bin" "$url")
check "$work/curl.bin" "curl -0"

echo "fetch 200 MB over loopback (python3 http.server, best of $runs)"
row() {
    read -r w c m <<<"$2"
    read -r cw cc _ <<<"$curl_run"
    awk -v name="$1" -v w="$w" -v c="$c" -v m="$m" -v cw="$cw" -v cc="$cc" -v size="$size" \
        'BEGIN { printf "  %-26s wall %7.3f s  cpu %7.3f s  peak RSS %8.1f MB  wall/curl %5.2f  cpu/curl %5.2f  RSS/body %5.2f\n",
                 name, w, c, m * 1024 / 1e6, w / cw, c / cc, m * 1024 / size }'
}
row "twk get -o FILE" "$file_run"
row "twk get > stdout" "$stdout_run"
row "curl -0 -o FILE" "$curl_run"
echo "  goal: twk peak RSS below 2.5 times the body size"
