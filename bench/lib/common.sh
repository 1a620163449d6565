# shellcheck shell=bash disable=SC2034
# Sourced by every benchmark, not run. Gives:
#   bench_init BUILD_DIR [TOOL...]  twk of the build folder (default: build/ beside bench/) in
#                                   $twk (absolute), the tools checked, a scratch folder
#   bench_scratch                   only the scratch folder: $work (also $bench_work), removed
#                                   on exit together with the servers started below
#   need TOOL...                    stops unless every tool is on PATH
#   fail MESSAGE                    prints MESSAGE to standard error and stops
#   make_text FILE BYTES SEED       words of text, the same bytes for the same seed
#   make_tree DIR                   the same ~200 MB tree each time: text, random data, 2,000
#                                   small files
#   start_http_server DIR           python3's http.server for DIR on a free port: $http_port
#   bench_measure OUT ERR CMD...    one run: "wall cpu peak_rss_kib minor_faults"
#   bench_rounds RUNS ROW...        best of RUNS interleaved rounds of the rows into best[ROW]
#   report_header, report_row LABEL ROW PEER_ROW, ratio ROW PEER_ROW wall|cpu|rss,
#   report_goal LABEL ROW PEER_ROW wall|cpu MAX      the figures and their ratios to a peer
#   load_average
# Needs python3 and GNU time (/usr/bin/time).

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() {
    echo "$*" >&2
    exit 1
}

need() {
    local t
    for t; do command -v "$t" >/dev/null || fail "needs $t"; done
}

bench_pids=()
bench_cleanup() {
    local p
    for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
    [[ -z ${work:-} ]] || rm -rf "$work"
}

bench_scratch() {
    need python3 /usr/bin/time
    work=$(mktemp -d)
    bench_work=$work
    trap bench_cleanup EXIT
}

bench_init() {
    local build=${1:-$bench_dir/../build}
    shift || true
    [[ -x $build/bin/twk ]] || fail "build the twk target first ($build/bin/twk)"
    twk=$(cd "$build/bin" && pwd)/twk
    need "$@"
    bench_scratch
}

load_average() { cut -d' ' -f1-3 /proc/loadavg; }

# The text generator both data functions share: lines of twelve words out of 5,000 made-up ones.
bench_text_py='
import random
def make_words(rng):
    return ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9)))
            for _ in range(5000)]
def make_text(rng, words, n):
    out, size = [], 0
    while size < n:
        line = " ".join(rng.choice(words) for _ in range(12)) + "\n"
        out.append(line); size += len(line)
    return "".join(out)[:n].encode()
'

make_text() {
    python3 -c "$bench_text_py"'
import sys
rng = random.Random(int(sys.argv[3]))
open(sys.argv[1], "wb").write(make_text(rng, make_words(rng), int(sys.argv[2])))
' "$@"
}

make_tree() {
    mkdir -p "$1/small"
    python3 -c "$bench_text_py"'
import os, sys
root = sys.argv[1]
rng = random.Random(1)
words = make_words(rng)
for i in range(4):
    with open(f"{root}/text{i}.txt", "wb") as f: f.write(make_text(rng, words, 25_000_000))
for i in range(2):
    with open(f"{root}/random{i}.bin", "wb") as f: f.write(os.urandom(70_000_000))
for i in range(2000):
    n = rng.randint(1000, 19000)
    data = make_text(rng, words, n) if i % 2 else os.urandom(n)
    with open(f"{root}/small/f{i:04d}.dat", "wb") as f: f.write(data)
' "$1"
}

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

start_http_server() {
    http_port=$(free_port)
    (cd "$1" && exec python3 -m http.server "$http_port" --bind 127.0.0.1 >/dev/null 2>&1) &
    bench_pids+=($!)
    wait_port "$http_port"
}

# Spawns the command and waits for it alone, so that neither the shell nor the interpreter
# counts. GNU time starts it because a process inherits the peak memory of the one it was
# executed from, here a small one.
bench_measure_py='
import os, sys, time
out, err, cmd = sys.argv[1], sys.argv[2], sys.argv[3:]
memory = err + ".mem"
flags = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
fds = [os.open(out, flags, 0o644), os.open(err, flags, 0o644)]
name, cmd = cmd[0], ["/usr/bin/time", "-q", "-o", memory, "-f", "%M %R", "--"] + cmd
start = time.perf_counter()
pid = os.posix_spawnp(cmd[0], cmd, os.environ,
                      file_actions=[(os.POSIX_SPAWN_DUP2, fds[0], 1), (os.POSIX_SPAWN_DUP2, fds[1], 2)])
_, status, ru = os.wait4(pid, 0)
wall = time.perf_counter() - start
if status != 0:
    sys.exit(f"{name} failed ({os.waitstatus_to_exitcode(status)}): {open(err).read().strip()}")
rss, faults = open(memory).read().split()
print(f"{wall:.3f} {ru.ru_utime + ru.ru_stime:.3f} {rss} {faults}")
'
bench_measure() { python3 -c "$bench_measure_py" "$@"; }

# bench_rounds RUNS ROW...: a row is an array cmd_ROW holding its command; its standard output
# goes to out_ROW (default $work/ROW.out), its standard error to $work/ROW.err. An optional
# function prep_ROW runs before each run (not timed), an optional check_ROW after it. Every
# round runs each row once, in the order given, so that a change of load on the machine meets
# all rows alike. Leaves in best[ROW] the smallest wall, CPU, peak RSS and faults seen.
declare -A best=()
bench_rounds() {
    local runs=$1 round row line cmd out
    shift
    for row in "$@"; do best[$row]=""; done
    for ((round = 0; round < runs; round++)); do
        for row in "$@"; do
            cmd="cmd_${row}[@]"
            out="out_$row"
            if declare -F "prep_$row" >/dev/null; then "prep_$row"; fi
            line=$(bench_measure "${!out:-$work/$row.out}" "$work/$row.err" "${!cmd}")
            if declare -F "check_$row" >/dev/null; then "check_$row"; fi
            best[$row]=$(awk -v a="$line" -v b="${best[$row]}" 'BEGIN {
                n = split(a, x, " ")
                if (b == "") { print a; exit }
                split(b, y, " ")
                for (i = 1; i <= n; i++) printf "%s%s", (x[i] + 0 < y[i] + 0 ? x[i] : y[i]), (i < n ? " " : "\n") }')
        done
    done
}

# ratio ROW PEER_ROW wall|cpu|rss: the row's best figure over the peer's (0 when the peer's is 0).
ratio() {
    local field
    case $3 in wall) field=1 ;; cpu) field=2 ;; rss) field=3 ;; *) fail "ratio: no figure $3" ;; esac
    awk -v a="${best[$1]}" -v b="${best[$2]}" -v f="$field" 'BEGIN {
        split(a, x, " "); split(b, y, " "); printf "%.2f\n", (y[f] > 0 ? x[f] / y[f] : 0) }'
}

report_header() { echo "best of $1 interleaved rounds, load $(load_average)"; }

# report_row LABEL ROW PEER_ROW: the row's best figures and their ratios to the peer's.
report_row() {
    local w c m f
    read -r w c m f <<<"${best[$2]}"
    awk -v name="$1" -v w="$w" -v c="$c" -v m="$m" -v f="$f" \
        -v rw="$(ratio "$2" "$3" wall)" -v rc="$(ratio "$2" "$3" cpu)" 'BEGIN {
        printf "  %-26s wall %7.3f s  cpu %7.3f s  peak RSS %7.1f MB  faults %7d  wall/peer %5.2f  cpu/peer %5.2f\n",
               name, w, c, m * 1024 / 1e6, f, rw, rc }'
}

# report_goal LABEL ROW PEER_ROW wall|cpu MAX: one ratio against its goal.
report_goal() {
    local r
    r=$(ratio "$2" "$3" "$4")
    awk -v name="$1" -v what="$4" -v r="$r" -v max="$5" 'BEGIN {
        printf "  %s: %s ratio %.2f (goal: at most %.2f)%s\n", name, what, r, max, (r > max ? "  MISSED" : "") }'
}
