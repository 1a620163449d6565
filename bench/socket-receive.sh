#!/usr/bin/env bash
# Receives 200 MB over loopback with the socket component (CaptureString) and with
# curl -0 from the same python3 http.server, and prints wall and CPU times and ratios.
# Then a slow sender (about 1 MB/s) shows how much CPU the receiver spends while it waits.
# Usage: bench/socket-receive.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
prog=$build/bin/socket-receive
[[ -x $prog ]] || { echo "build the socket-receive target first ($prog)" >&2; exit 1; }

work=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

size=$((200 * 1000 * 1000))
head -c "$size" /dev/urandom >"$work/big.bin"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() { for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }

port=$(free_port)
(cd "$work" && exec python3 -m http.server "$port" --bind 127.0.0.1 >/dev/null 2>&1) &
pids+=($!)
wait_port "$port"

# Runs a command with bash's time; prints "wall user+sys" in seconds.
measure() {
    local TIMEFORMAT='%R %U %S' t
    t=$({ time "$@" >"$work/out" 2>&1; } 2>&1)
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' <<<"$t"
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

ours=$(best "$prog" "$port" /big.bin)
got=$("$prog" "$port" /big.bin)
[[ $got == "$size" ]] || { echo "CaptureString received $got bytes, expected $size" >&2; exit 1; }
theirs=$(best curl -s -0 -o /dev/null "http://127.0.0.1:$port/big.bin")
# The same transfer into the same sink as curl's, to tell the socket path from the cost of
# holding 200 MB in memory.
sink=$(best "$prog" "$port" /big.bin /dev/null)

read -r ow oc <<<"$ours"
read -r tw tc <<<"$theirs"
read -r fw fc <<<"$sink"
echo "receive 200 MB over loopback (python3 http.server, best of $runs)"
printf '  %-26s wall %7.3f s   cpu %7.3f s\n' "CaptureString (memory)" "$ow" "$oc" \
    "CaptureFile (/dev/null)" "$fw" "$fc" "curl -0 -o /dev/null" "$tw" "$tc"
awk -v ow="$ow" -v tw="$tw" -v oc="$oc" -v tc="$tc" -v fw="$fw" -v fc="$fc" 'BEGIN {
    printf "  CaptureString / curl:      wall %7.2f     cpu %7.2f   (goal: <= 1.2 and <= 1.5)\n", ow / tw, oc / tc
    printf "  CaptureFile / curl:        wall %7.2f     cpu %7.2f\n", fw / tw, fc / tc }'

# A slow sender: 3 MB at about 1 MB/s, in 8 KiB pieces.
slow_port=$(free_port)
python3 - "$slow_port" <<'PY' &
import socket, sys, time
srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", int(sys.argv[1]))); srv.listen(1)
while True:
    c, _ = srv.accept()
    req = b""
    while b"\r\n\r\n" not in req:
        data = c.recv(4096)
        if not data:
            break
        req += data
    if b"\r\n\r\n" not in req:  # a probe that only checked the port
        c.close()
        continue
    total, piece = 3 * 1000 * 1000, 8192
    c.sendall(b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % total)
    start, sent = time.monotonic(), 0
    while sent < total:
        n = min(piece, total - sent)
        c.sendall(b"s" * n)
        sent += n
        delay = start + sent / 1e6 - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    c.close()
PY
pids+=($!)
wait_port "$slow_port"
slow=$(measure "$prog" "$slow_port" /slow)
read -r sw sc <<<"$slow"
echo "slow sender (3 MB at about 1 MB/s)"
awk -v w="$sw" -v c="$sc" \
    'BEGIN { printf "  CaptureString              wall %7.3f s   cpu %7.3f s   cpu share %5.2f %% (goal: < 5 %%)\n", w, c, 100 * c / w }'
