#!/usr/bin/env bash
# Receives 200 MB over loopback from one python3 http.server with the socket component
# (CaptureString into memory, CaptureFile into /dev/null), with `twk get` and with
# curl -0 -o /dev/null, and prints wall and CPU times and their ratios to curl (goal for
# CaptureString and `twk get -o /dev/null`: wall at most 1.2 and CPU at most 1.5 times
# curl's; `twk get > /dev/null` streams, so its peak RSS stays below 16 MB). Then a slow sender
# (about 1 MB/s) shows how much CPU the receiver spends while it waits (goal: under 5 %).
# The HTTPS rows fetch the same body from openssl s_server with `twk get` and `curl` (goal:
# wall at most 1.2 and CPU at most 1.5 times curl's).
# Usage: bench/socket-receive.sh [build-dir] [rounds]
# The rows' cmd_ and out_ arrays are read by bench_rounds through their names.
# shellcheck source-path=SCRIPTDIR disable=SC2034
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
bench_init "${1:-}" curl openssl
runs=${2:-5}
prog=$(dirname "$twk")/socket-receive
[[ -x $prog ]] || fail "build the socket-receive target first ($prog)"

size=$((200 * 1000 * 1000))
mkdir "$work/www"
head -c "$size" /dev/urandom >"$work/www/big.bin"
start_http_server "$work/www"
url="http://127.0.0.1:$http_port/big.bin"

expect_size() {  # row: its standard output is the number of bytes received
    [[ $(<"$work/$1.out") == "$size" ]] ||
        fail "$1 received $(<"$work/$1.out") bytes, expected $size"
}
expect_counters() {  # row: twk's last line on standard error
    [[ $(tail -n 1 "$work/$1.err") == "status=200 total=$size received=$size" ]] ||
        fail "$1: unexpected counters: $(tail -n 1 "$work/$1.err")"
}

cmd_string=("$prog" "$http_port" /big.bin)
check_string() { expect_size string; }
cmd_file=("$prog" "$http_port" /big.bin /dev/null)
check_file() { expect_size file; }
cmd_twk=("$twk" get "$url")
out_twk=/dev/null
check_twk() { expect_counters twk; }
cmd_twk_file=("$twk" get "$url" -o /dev/null)
check_twk_file() { expect_counters twk_file; }
cmd_curl=(curl -s -0 -o /dev/null -w '%{size_download}' "$url")
check_curl() { expect_size curl; }

echo "receive 200 MB over loopback (python3 http.server, best of $runs interleaved rounds, load $(load_average))"
bench_rounds "$runs" string file twk twk_file curl
report_row "CaptureString (memory)" string curl
report_row "CaptureFile (/dev/null)" file curl
report_row "twk get > /dev/null" twk curl
report_row "twk get -o /dev/null" twk_file curl
report_row "curl -0 -o /dev/null" curl curl
echo "  goal for CaptureString and twk get -o: wall/peer <= 1.2, cpu/peer <= 1.5 (load now $(load_average))"
read -r _ _ twk_rss _ <<<"${best[twk]}"
awk -v m="$twk_rss" 'BEGIN { printf "  twk get > /dev/null: peak RSS %.1f MB (goal: < 16 MB)\n", m * 1024 / 1e6 }'

# HTTPS: the same file from openssl s_server -WWW (no Content-Length: the body ends with
# TLS's close), its certificate signed by an authority made for this run.
tls=$work/tls
mkdir "$tls"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
openssl req -x509 "${ec[@]}" -days 1 -subj /CN=bench-ca -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req "${ec[@]}" -subj /CN=127.0.0.1 -keyout "$tls/srv.key" -out "$tls/srv.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' >"$tls/ext.cnf"
openssl x509 -req -in "$tls/srv.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial \
    -days 1 -extfile "$tls/ext.cnf" -out "$tls/srv.pem" 2>/dev/null
tls_port=$(free_port)
(cd "$work/www" && exec openssl s_server -quiet -WWW -accept "$tls_port" \
    -cert "$tls/srv.pem" -key "$tls/srv.key" >/dev/null 2>&1) &
bench_pids+=($!)
wait_port "$tls_port"
tls_url="https://127.0.0.1:$tls_port/big.bin"
cmd_twk_tls=("$twk" get "$tls_url" --cacert "$tls/ca.pem" -o /dev/null)
check_twk_tls() {
    [[ $(tail -n 1 "$work/twk_tls.err") == "status=200 total=0 received=$size" ]] ||
        fail "twk_tls: unexpected counters: $(tail -n 1 "$work/twk_tls.err")"
}
cmd_curl_tls=(curl -s -0 --cacert "$tls/ca.pem" -o /dev/null -w '%{size_download}' "$tls_url")
check_curl_tls() { expect_size curl_tls; }
echo "receive 200 MB over loopback TLS (openssl s_server -WWW, best of $runs interleaved rounds, load $(load_average))"
bench_rounds "$runs" twk_tls curl_tls
report_row "twk get -o /dev/null" twk_tls curl_tls
report_row "curl -0 -o /dev/null" curl_tls curl_tls
echo "  goal: wall/peer <= 1.2, cpu/peer <= 1.5 (load now $(load_average))"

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
bench_pids+=($!)
wait_port "$slow_port"
read -r sw sc _ <<<"$(bench_measure "$work/slow.out" "$work/slow.err" "$prog" "$slow_port" /slow)"
[[ $(<"$work/slow.out") == 3000000 ]] || fail "slow sender: wrong byte count"
echo "slow sender (3 MB at about 1 MB/s)"
awk -v w="$sw" -v c="$sc" \
    'BEGIN { printf "  CaptureString              wall %6.3f s  cpu %6.3f s  cpu share %5.2f %% (goal: < 5 %%)\n", w, c, 100 * c / w }'
