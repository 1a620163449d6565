# shellcheck shell=bash
# Sourced by the HTTP benchmarks, not run: a scratch folder removed on exit, servers on free
# loopback ports, and the measurement of one process (its wall time, its own CPU time, peak
# resident memory and minor page faults), best of several interleaved rounds. Needs python3
# and GNU time (/usr/bin/time).

bench_work=$(mktemp -d)
bench_pids=()
bench_cleanup() {
    local p
    for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    rm -rf "$bench_work"
}
trap bench_cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
    local _
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
        sleep 0.05
    done
    echo "nothing listens on port $1" >&2
    return 1
}

# start_http_server DIR: python3's http.server for DIR; sets http_port.
start_http_server() {
    http_port=$(free_port)
    (cd "$1" && exec python3 -m http.server "$http_port" --bind 127.0.0.1 >/dev/null 2>&1) &
    bench_pids+=($!)
    wait_port "$http_port"
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# Spawns the command and waits for it alone, so that neither the shell nor the interpreter
# counts: prints "wall cpu peak_rss_kib minor_faults". GNU time starts it because a
# process inherits the peak memory of the one it was executed from, here a small one.
bench_measure_py='
import os, sys, time
out, err, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
memory = err + ".mem"
flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
fds = [os.open(out, flags, 0o644), os.open(err, flags, 0o644)]
name, cmd = cmd[0], ["/usr/bin/time", "-q", "-o", memory, "-f", "%M %R", "--"] + cmd
start = time.perf_counter()
pid = os.posix_spawn(cmd[0], cmd, os.environ,
                     file_actions=[(os.POSIX_SPAWN_DUP2, fds[0], 1), (os.POSIX_SPAWN_DUP2, fds[1], 2)])
_, status, ru = os.wait4(pid, 0)
wall = time.perf_counter() - start
if status != 0:
    sys.exit(f"{name} failed ({os.waitstatus_to_exitcode(status)}): {open(err).read().strip()}")
rss, faults = open(memory).read().split()
print(f"{wall:.3f} {ru.ru_utime + ru.ru_stime:.3f} {rss} {faults}")
'

# measure OUT ERR COMMAND...: runs the command with its standard output in OUT and its
# standard error in ERR.
measure() { python3 -c "$bench_measure_py" "$@"; }

# bench_rounds RUNS ROW...: a row is an array cmd_ROW holding its command; its standard
# output goes to out_ROW (default $bench_work/ROW.out), its standard error to
# $bench_work/ROW.err, and an optional function check_ROW verifies each run. Every round
# runs each row once, interleaved, so that a change of load on the machine meets all rows
# alike. Leaves in best[ROW] the smallest wall, CPU, peak RSS and faults seen.
declare -A best=()
bench_rounds() {
    local runs=$1 round row line cmd out
    shift
    for row in "$@"; do best[$row]=""; done
    for ((round = 0; round < runs; round++)); do
        for row in "$@"; do
            cmd="cmd_${row}[@]"
            out="out_$row"
            line=$(measure "${!out:-$bench_work/$row.out}" "$bench_work/$row.err" "${!cmd}")
            if declare -F "check_$row" >/dev/null; then "check_$row"; fi
            best[$row]=$(awk -v a="$line" -v b="${best[$row]}" 'BEGIN {
                n = split(a, x, " ")
                if (b == "") { print a; exit }
                split(b, y, " ")
                for (i = 1; i <= n; i++) printf "%s%s", (x[i] + 0 < y[i] + 0 ? x[i] : y[i]), (i < n ? " " : "\n") }')
        done
    done
}

# report_row LABEL ROW PEER_ROW: the row's best figures and their ratios to the peer's.
report_row() {
    local w c m f pw pc
    read -r w c m f <<<"${best[$2]}"
    read -r pw pc _ <<<"${best[$3]}"
    awk -v name="$1" -v w="$w" -v c="$c" -v m="$m" -v f="$f" -v pw="$pw" -v pc="$pc" 'BEGIN {
        printf "  %-26s wall %6.3f s  cpu %6.3f s  peak RSS %7.1f MB  faults %6d  wall/peer %5.2f  cpu/peer %5.2f\n",
               name, w, c, m * 1024 / 1e6, f, w / pw, (pc > 0 ? c / pc : 0) }'
}
