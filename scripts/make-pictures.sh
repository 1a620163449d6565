#!/usr/bin/env bash
# Redraws the wizard's JPEG pictures into assets/. The results are kept in the repository, so
# this runs only when a picture is to change.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-pictures}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" --target make-pictures
QT_QPA_PLATFORM=offscreen "$build/bin/make-pictures" assets
ls -l assets/*.jpg
