# Sourced by the archive benchmarks with the script's arguments, not run: finds the twk binary
# of the build folder given first (default: build/ beside bench/), checks for GNU time, and
# makes a scratch folder, $work, removed on exit. Needs python3 and GNU time (/usr/bin/time).

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
twk=$build/bin/twk
[[ -x $twk ]] || { echo "build the twk target first ($twk)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "needs GNU time (/usr/bin/time)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_tree DIR: the same ~200 MB tree every time: text, random data and 2,000 small files.
make_tree() {
    mkdir -p "$1/small"
    python3 - "$1" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(1)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 9)))
         for _ in range(5000)]
def text(n):
    out, size = [], 0
    while size < n:
        line = ' '.join(rng.choice(words) for _ in range(12)) + '\n'
        out.append(line); size += len(line)
    return ''.join(out)[:n].encode()
for i in range(4):
    with open(f'{root}/text{i}.txt', 'wb') as f: f.write(text(25_000_000))
for i in range(2):
    with open(f'{root}/random{i}.bin', 'wb') as f: f.write(os.urandom(70_000_000))
for i in range(2000):
    data = text(rng.randint(1000, 19000)) if i % 2 else os.urandom(rng.randint(1000, 19000))
    with open(f'{root}/small/f{i:04d}.dat', 'wb') as f: f.write(data)
PY
}

# measure COMMAND...: runs it with its output discarded; prints "wall cpu maxrss_kib".
measure() {
    /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" >/dev/null 2>"$work/stderr" ||
        { cat "$work/stderr" >&2; exit 1; }
    awk '{ printf "%.3f %.3f %d\n", $1, $2 + $3, $4 }' "$work/time"
}

# best PREPARE COMMAND...: measures the command three times, running PREPARE (a command, ':'
# for none) before each; prints the line of the run with the smallest wall time.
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
