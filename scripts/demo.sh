#!/usr/bin/env bash
# Starts the wizard with a placeholder settings file. There is no download server behind it
# yet, so the two download buttons cannot fetch anything.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TWK_BUILD_DIR:-build}
conf="$build/demo/setup.conf"
mkdir -p "$(dirname "$conf")"
cat >"$conf" <<'CONF'
# Placeholder settings for a local demonstration.
server = 127.0.0.1:1
archive_password = placeholder-password
engine_public_key = RWQplaceholderplaceholderplaceholderplaceholderplaceholder
CONF
export TARNWICK_SETUP_CONF="$PWD/$conf"
exec "$build/bin/tarnwick-setup" "$@"
