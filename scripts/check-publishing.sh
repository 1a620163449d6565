#!/usr/bin/env bash
# Follows the README's "Publishing a game" to the letter: takes its four commands from the
# README itself, publishes a small game with them (its own key, its own server on 127.0.0.1),
# writes the players' setup.conf as the README describes and installs the game with
# tarnwick-setup --unattended. Fails when a command fails or the install differs from the game.
#   scripts/check-publishing.sh [BIN-DIR]     (default build/bin)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bin=$(cd "${1:-build/bin}" && pwd)
for program in twk tarnwick-setup demo-engine; do
  [ -x "$bin/$program" ] || { echo "check-publishing: $bin/$program is missing" >&2; exit 1; }
done
command -v minisign >/dev/null || { echo "check-publishing: minisign is missing" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/twk-publish-XXXXXX")
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "check-publishing: $*" >&2
  exit 1
}

# The commands: the first sh block of the section, one command per line.
mapfile -t commands < <(awk '
  /^## Publishing a game/ { section = 1; next }
  section && /^## / { exit }
  section && /^```sh$/ { block = 1; next }
  block && /^```$/ { exit }
  block { print }' README.md)
[ ${#commands[@]} -eq 4 ] || fail "README's publishing section has ${#commands[@]} commands, not 4"

# A small game, with a folder, an empty folder and a name beyond ASCII, and an engine.
publisher="$work/publisher"
mkdir -p "$publisher/game/data/maps" "$publisher/game/logs"
printf 'Welcome to My Game\n' >"$publisher/game/readme.txt"
head -c 50000 /dev/urandom >"$publisher/game/data/maps/harbour.map"
printf 'Caf\xc3\xa9 du port\n' >"$publisher/game/data/caf$(printf '\xc3\xa9').txt"
cp "$bin/demo-engine" "$publisher/downloader.exe"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

export PATH="$bin:$PATH"
cd "$publisher"
# minisign asks for the key's password on standard input: twice when making the key, once per
# signature.
for i in 0 1 2; do
  echo "\$ ${commands[$i]}"
  bash -euo pipefail -c "${commands[$i]}" < <(yes 'publisher password') >"$work/step$i.log" 2>&1 ||
    { cat "$work/step$i.log" >&2; fail "step $((i + 1)) failed"; }
done
echo "\$ ${commands[3]//8080/$port}"
bash -c "${commands[3]//8080/$port}" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/tarnwick_downloader_xp/latest/files.twk.minisig" &&
    break
  sleep 0.1
done

# The players' setup.conf, as the README shows it.
key=$(sed -n 2p publisher.pub)
cat >"$work/setup.conf" <<CONF
server = http://127.0.0.1:$port
archive_password = archive password
engine_public_key = $key
CONF

home="$work/home"
install="$work/install"
mkdir -p "$home"
HOME=$home TARNWICK_SETUP_CONF="$work/setup.conf" env -u XDG_DATA_HOME -u XDG_CONFIG_HOME \
  -u XDG_STATE_HOME -u DISPLAY "$bin/tarnwick-setup" --unattended --dir "$install" --no-start \
  >"$work/setup.log" 2>&1 || { cat "$work/setup.log" >&2; fail "the install failed"; }

# Every file and folder of the game, and the engine, settings2.dat and the record beside them.
listing() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }
expected=$({ listing "$publisher/game"; printf '%s\n' ./downloader.exe ./install.record \
  ./settings2.dat; } | LC_ALL=C sort)
got=$(listing "$install" | grep -v '^\./uninstall' || true)
[ "$expected" = "$got" ] || fail "the install holds other files:"$'\n'"$(diff <(echo "$expected") <(echo "$got"))"
while IFS= read -r file; do
  cmp -s "$publisher/game/$file" "$install/$file" || fail "$file differs from the game's"
done < <(cd "$publisher/game" && find . -type f)
cmp -s "$publisher/downloader.exe" "$install/downloader.exe" || fail "downloader.exe differs"
grep -q 'My Game 1.0' "$install/install.record" ||
  fail "install.record does not carry the version 'My Game 1.0'"
echo "check-publishing: published with the README's commands and installed $(echo "$expected" | wc -l) items"
