#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UBSan) into build-fuzz, replays each
# target's seed corpus, then fuzzes each target for the given number of seconds.
#   scripts/fuzz.sh SECONDS [TARGET...]     TARGET: http_response masks archive_open archive_extract
#                                            setup_trailer
# New inputs collect in build-fuzz/corpus/<target>; a finding is saved under
# build-fuzz/artifacts/<target>/ and fails the run. Set FUZZ_NICE=1 to fuzz on idle CPU only.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ "$1" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 SECONDS [TARGET...]" >&2
  exit 2
fi
seconds="$1"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(http_response masks archive_open archive_extract setup_trailer)

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWK_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTWK_FUZZ=ON -DTWK_SANITIZE=ON -DTWK_WITH_WIZARD=OFF >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

nice_cmd=()
[ "${FUZZ_NICE:-0}" = 1 ] && nice_cmd=(nice -n 19)
# The archive targets extract into scratch folders below TMPDIR; libFuzzer's own exit skips
# their clean-up, so they live here and go at the next run.
export TMPDIR="$PWD/build-fuzz/tmp"
rm -rf "$TMPDIR"
mkdir -p "$TMPDIR"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for t in "${targets[@]}"; do
  bin="build-fuzz/bin/fuzz_$t"
  seeds="tests/fuzz/corpus/$t"
  work="build-fuzz/corpus/$t"
  artifacts="build-fuzz/artifacts/$t/"
  mkdir -p "$work" "$artifacts"
  echo "== $t: replaying $(find "$seeds" -type f | wc -l) seeds"
  # Every seed, one run each: a committed input that once crashed stays fixed.
  find "$seeds" -type f -print0 | xargs -0 -r "$bin" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$artifacts" 2>"build-fuzz/$t-replay.log" ||
    { status=1; tail -n 40 "build-fuzz/$t-replay.log"; continue; }
  [ "$seconds" -gt 0 ] || continue
  echo "== $t: fuzzing for ${seconds}s"
  if "${nice_cmd[@]}" "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$work" "$seeds" >"build-fuzz/$t.log" 2>&1; then
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "build-fuzz/$t.log" | tail -n 2 || true
    echo "   inputs saved in $work: $(find "$work" -type f | wc -l)"
  else
    status=1
    tail -n 60 "build-fuzz/$t.log"
    echo "!! $t found a fault: see $artifacts"
  fi
done
exit $status
