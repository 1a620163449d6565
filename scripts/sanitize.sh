#!/usr/bin/env bash
# Builds the engine libraries and their tests with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-asan and runs every test there. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc)"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWK_WERROR=ON \
  -DTWK_SANITIZE=ON -DTWK_WITH_WIZARD=OFF -DTWK_BUILD_BENCH=OFF
cmake --build build-asan -j"$jobs"

# Leaks count as findings; a report stops the program with a failing status.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

# The archive engine runs workers when it creates archives: its tests once more under
# ThreadSanitizer.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWK_WERROR=ON \
  -DTWK_TSAN=ON -DTWK_WITH_WIZARD=OFF -DTWK_BUILD_BENCH=OFF
cmake --build build-tsan -j"$jobs" --target test_archive
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" build-tsan/bin/test_archive --gtest_brief=1
