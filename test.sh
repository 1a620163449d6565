#!/usr/bin/env bash
# Installs what is missing, builds with warnings (a name that shadows another included) as
# errors, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWK_WERROR=ON -DTWK_SHADOW=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
