#!/usr/bin/env bash
# Installs what is missing, builds, and runs the wizard against the bundled demo download server.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
exec bash scripts/demo.sh "$@"
