#!/usr/bin/env bash
# Extracts one ~200 MB archive (deflate level 1; text, random data and 2,000 small files), once
# encrypted and once not, with `twk extract`, unzip, bsdtar and 7z, and prints the median wall
# time, CPU time and peak resident memory of each, and twk's ratios to each peer. The tools
# take turns, round after round (ROUNDS, default 5), so load from elsewhere on the machine
# weighs on all of them alike; the load average before and after is printed with the figures.
# twk runs with its workers (as many as cores, at most 4) and, for reference, with
# TWK_THREADS=1 (no workers). Goals on a 2-core machine: encrypted at most 0.45 of `unzip -P`,
# unencrypted at most 0.8 of bsdtar, peak memory at most 32 MB.
# Usage: bench/extract.sh [build-dir]
set -euo pipefail
source "$(dirname "$0")/lib/archive-bench.sh" "$@"
password=bench-Passw0rd
rounds=${ROUNDS:-5}
for tool in zip unzip bsdtar 7z; do
    command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

make_tree "$work/src/tree"
(cd "$work/src" && zip -q -r -1 -P "$password" "$work/enc.zip" tree && zip -q -r -1 "$work/plain.zip" tree)
echo "archive: $(du -m "$work/enc.zip" | cut -f1) MB, $(unzip -Z1 "$work/enc.zip" | wc -l) entries"

out=$work/out
# The commands, by name: KIND-TOOL, KIND enc or plain.
declare -A commands=(
    [enc-twk]="$twk extract $work/enc.zip -d $out -p $password"
    [enc-twk1]="env TWK_THREADS=1 $twk extract $work/enc.zip -d $out -p $password"
    [enc-unzip]="unzip -qq -o -P $password $work/enc.zip -d $out"
    [enc-bsdtar]="bsdtar -xf $work/enc.zip --passphrase $password -C $out"
    [enc-7z]="7z x -y -p$password -o$out $work/enc.zip"
    [plain-twk]="$twk extract $work/plain.zip -d $out"
    [plain-twk1]="env TWK_THREADS=1 $twk extract $work/plain.zip -d $out"
    [plain-unzip]="unzip -qq -o $work/plain.zip -d $out"
    [plain-bsdtar]="bsdtar -xf $work/plain.zip -C $out"
    [plain-7z]="7z x -y -o$out $work/plain.zip"
)
order="twk unzip bsdtar 7z twk1"

# Every run extracts into an empty folder; twk's output is checked once.
empty_out() { rm -rf "$out"; mkdir "$out"; }
for kind in enc plain; do
    empty_out
    ${commands[$kind-twk]} >/dev/null
    diff -r "$work/src/tree" "$out/tree" >/dev/null || { echo "twk's $kind output differs" >&2; exit 1; }
done

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
for ((round = 0; round < rounds; ++round)); do
    for kind in enc plain; do
        for tool in $order; do
            empty_out
            # shellcheck disable=SC2086 # the command's words
            measure ${commands[$kind-$tool]} >>"$work/$kind-$tool.runs"
        done
    done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

# median FILE COLUMN: the median of a column of the runs.
median() { cut -d' ' -f"$2" "$1" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

printf '%-14s %8s %8s %10s\n' "median of $rounds" "wall s" "cpu s" "peak KiB"
declare -A wall cpu rss
for kind in enc plain; do
    for tool in $order; do
        f=$work/$kind-$tool.runs
        wall[$kind-$tool]=$(median "$f" 1)
        cpu[$kind-$tool]=$(median "$f" 2)
        rss[$kind-$tool]=$(median "$f" 3)
        printf '%-14s %8.3f %8.3f %10d\n' "$kind $tool" "${wall[$kind-$tool]}" \
            "${cpu[$kind-$tool]}" "${rss[$kind-$tool]}"
    done
done
for kind in enc plain; do
    for peer in unzip bsdtar 7z; do
        awk -v k="$kind" -v p="$peer" -v tw="${wall[$kind-twk]}" -v pw="${wall[$kind-$peer]}" \
            -v tc="${cpu[$kind-twk]}" -v pc="${cpu[$kind-$peer]}" \
            'BEGIN { printf "%-5s twk/%-6s wall ratio %.2f, cpu ratio %.2f\n", k, p, tw / pw, tc / pc }'
    done
done
awk -v e="${wall[enc-twk]}" -v u="${wall[enc-unzip]}" -v p="${wall[plain-twk]}" \
    -v b="${wall[plain-bsdtar]}" -v m1="${rss[enc-twk]}" -v m2="${rss[plain-twk]}" 'BEGIN {
    m = m1 > m2 ? m1 : m2
    printf "goals: encrypted twk/unzip %.2f (at most 0.45), unencrypted twk/bsdtar %.2f (at most 0.80), peak %.1f MB (at most 32)\n",
        e / u, p / b, m / 1024 }'
echo "load average before: $load_before; after: $load_after ($(nproc) cores)"
