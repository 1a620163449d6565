#!/usr/bin/env bash
# Times `tarnwick-setup --unattended --no-start` against a local nginx that holds a signed,
# encrypted archive of 1 GiB unpacked (600 files, deflate level 1, about 2:1 compressible),
# side by side in one run with (a) `curl` of the same file alone and (b) `curl` followed by
# `twk extract`, once unthrottled and once with the server sending 40 MB/s. Prints the figures,
# the ratios install / (b) unthrottled (goal: at most 0.75) and install / (a) throttled (goal:
# at most 1.1), and the install's peak resident memory (goal: at most 64 MB).
# The archive, the key and the signatures are made once and kept in CACHE (default
# BUILD/bench-install); delete it to make them anew.
# Usage: bench/install.sh [build-dir] [rounds] [cache-dir]
# The rows' cmd_ and out_ arrays are read by bench_rounds through their names.
# shellcheck source-path=SCRIPTDIR disable=SC2034
set -euo pipefail
source "$(dirname "$0")/lib/common.sh"
build=$(cd "${1:-$bench_dir/../build}" && pwd)
bench_init "$build" curl nginx minisign
runs=${2:-1}
cache=${3:-$build/bench-install}
setup=$build/bin/tarnwick-setup
[[ -x $setup ]] || fail "build the tarnwick-setup target first ($setup)"
password='bench-Passw0rd'
latest=$cache/www/tarnwick_downloader_xp/latest

# --- the served files, made once ----------------------------------------------------------
# 600 files of 1 GiB / 600 bytes: blocks of text of 1,000 words cut from one pool (which level
# 1 packs to about 0.38) and one block in five of random bytes: about 0.5 in all.
make_payload() {
    python3 -c "$bench_text_py"'
import os, sys
root = sys.argv[1]
rng = random.Random(27)
pool = make_text(rng, make_words(rng)[:1000], 8 << 20)
files, total, block = 600, 1 << 30, 16 << 10
size = total // files
for i in range(files):
    os.makedirs(f"{root}/d{i // 50:02d}", exist_ok=True)
    parts, left = [], size
    while left > 0:
        n = min(block, left)
        if rng.random() < 0.2:
            parts.append(os.urandom(n))
        else:
            at = rng.randrange(len(pool) - n)
            parts.append(pool[at:at + n])
        left -= n
    with open(f"{root}/d{i // 50:02d}/f{i:04d}.dat", "wb") as f: f.write(b"".join(parts))
' "$1"
}

if [[ ! -e $cache/src.done ]]; then
    rm -rf "$cache"
    mkdir -p "$cache/src"
    echo "making the payload in $cache (once)"
    make_payload "$cache/src"
    touch "$cache/src.done"
fi
if [[ ! -e $cache/ready ]]; then
    rm -rf "$cache/www" "$cache/keys"
    mkdir -p "$latest" "$cache/keys"
    mapfile -t parts < <(cd "$cache/src" && ls)
    "$twk" create "$latest/files.twk" -m 1 -p "$password" -C "$cache/src" "${parts[@]}" >/dev/null
    if [[ -x $build/bin/demo-engine ]]; then
        cp "$build/bin/demo-engine" "$latest/downloader.exe"
    else
        cp /bin/true "$latest/downloader.exe"
    fi
    minisign -G -W -p "$cache/keys/bench.pub" -s "$cache/keys/bench.key" </dev/null >/dev/null
    minisign -S -s "$cache/keys/bench.key" -m "$latest/files.twk" -t "bench files 1.0" </dev/null >/dev/null
    minisign -S -s "$cache/keys/bench.key" -m "$latest/downloader.exe" -t "bench engine" </dev/null >/dev/null
    touch "$cache/ready"
fi
archive=$latest/files.twk
archive_bytes=$(stat -c %s "$archive")
tree_bytes() { find "$@" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }
unpacked_bytes=$(tree_bytes "$cache/src")
echo "archive: $((archive_bytes / 1000000)) MB packed, $((unpacked_bytes / 1000000)) MB unpacked in $(find "$cache/src" -type f | wc -l) files"

# --- the server: one port plain, one throttled --------------------------------------------
port=$(free_port)
slow_port=$(free_port)
while [[ $slow_port == "$port" ]]; do slow_port=$(free_port); done
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port; root $cache/www; }
  server { listen 127.0.0.1:$slow_port; root $cache/www; limit_rate 40m; }
}
CONF
nginx -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
bench_pids+=($!)
wait_port "$port"
wait_port "$slow_port"

public_key=$(sed -n 2p "$cache/keys/bench.pub")
for p in "$port" "$slow_port"; do
    cat >"$work/setup-$p.conf" <<CONF
server = http://127.0.0.1:$p
archive_password = $password
engine_public_key = $public_key
CONF
done

# --- the rows ------------------------------------------------------------------------------
home=$work/home
install=$work/install
extracted=$work/extracted
path=/tarnwick_downloader_xp/latest/files.twk
# The set-up in a home of its own: its log, cache and shortcuts stay in the scratch folder.
setup_env=(env HOME="$home" XDG_STATE_HOME="$home/state" XDG_CACHE_HOME="$home/cache"
    XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data")
cmd_install=("${setup_env[@]}" TARNWICK_SETUP_CONF="$work/setup-$port.conf"
    "$setup" --unattended --no-start --dir "$install")
cmd_install_slow=("${setup_env[@]}" TARNWICK_SETUP_CONF="$work/setup-$slow_port.conf"
    "$setup" --unattended --no-start --dir "$install")
cmd_curl=(curl -s -f -o "$work/curl.twk" "http://127.0.0.1:$port$path")
cmd_curl_slow=(curl -s -f -o "$work/curl.twk" "http://127.0.0.1:$slow_port$path")
cmd_curlx=(sh -c "curl -s -f -o '$work/curl.twk' 'http://127.0.0.1:$port$path' &&
    '$twk' extract '$work/curl.twk' -d '$extracted' -p '$password' >/dev/null")

fresh_install() { rm -rf "$install" "$home"; mkdir -p "$home"; }
check_install_tree() {
    if ! cmp -s "$install/d11/f0599.dat" "$cache/src/d11/f0599.dat" ||
        [[ $(tree_bytes "$install"/d[0-9]*) != "$unpacked_bytes" ]]; then
        fail "the install's files differ from the archive's"
    fi
}
prep_install() { fresh_install; }
check_install() { check_install_tree; }
prep_install_slow() { fresh_install; }
check_install_slow() { check_install_tree; }
check_curl() { [[ $(stat -c %s "$work/curl.twk") == "$archive_bytes" ]] || fail "curl fetched a short file"; rm -f "$work/curl.twk"; }
check_curl_slow() { check_curl; }
prep_curlx() { rm -rf "$extracted"; mkdir -p "$extracted"; }
check_curlx() { check_curl; cmp -s "$extracted/d11/f0599.dat" "$cache/src/d11/f0599.dat" || fail "twk extract did not unpack the archive"; rm -rf "$extracted"; }

echo "install from nginx on loopback, unthrottled and at 40 MB/s ($(report_header "$runs"))"
bench_rounds "$runs" install curlx curl install_slow curl_slow
fresh_install
report_row "install, unthrottled" install curlx
report_row "(b) curl + twk extract" curlx curlx
report_row "(a) curl alone" curl curl
report_row "install, 40 MB/s" install_slow curl_slow
report_row "(a) curl alone, 40 MB/s" curl_slow curl_slow
report_goal "install / (b), unthrottled" install curlx wall 0.75
report_goal "install / (a), 40 MB/s" install_slow curl_slow wall 1.1
for row in install install_slow; do
    read -r _ _ m _ <<<"${best[$row]}"
    awk -v how="$([[ $row == install ]] && echo unthrottled || echo "at 40 MB/s")" -v m="$m" 'BEGIN {
        mb = m * 1024 / 1e6
        printf "  peak RSS of the install, %s: %.1f MB (goal: at most 64 MB)%s\n", how, mb, (mb > 64 ? "  MISSED" : "") }'
done
