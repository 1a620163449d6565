#!/usr/bin/env bash
# The demo behind ./run.sh. Makes what a download server would offer from our own files (an
# encrypted archive of assets/demo-install and the demo engine as "downloader.exe", each with
# its minisign signature under a key made for this run), serves it over HTTPS on 127.0.0.1
# (scripts/demo-server.py) with a certificate from a certificate authority made for this run,
# writes a matching setup.conf (which names that authority) and starts the wizard against it;
# the server stops when the wizard ends. Without a desktop (no DISPLAY) the wizard runs on a
# virtual display and clicks through itself with its defaults, a picture of every page is
# saved, and what was installed and what the demo engine reported are printed.
#
# The server breaks off the first download of files.twk half-way, so the demo shows a failed
# step and a "Try again" that fetches only the rest. Options (before any option for the wizard):
#   --no-failure   the server never fails
#   --unattended   no wizard and no display: tarnwick-setup --unattended installs, and the
#                  installed tree is printed (the server does not fail: nobody could retry)
#
# Everything lands in $TWK_BUILD_DIR/demo (default build/demo), the install folder and the
# shortcut too: the demo runs with a home folder of its own there.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${TWK_BUILD_DIR:-build}
bin="$root/$build/bin"
demo="$root/$build/demo"
latest="$demo/www/tarnwick_downloader_xp/latest"
shots="$demo/screenshots"
# The served archive's preset password: it lives only here and in the setup.conf made below.
password='Zo_QyBe€hqk3g_Ti$$Afa¥_______Vxlvjfb_khm_rih_yLCTG'

break_once=/tarnwick_downloader_xp/latest/files.twk
unattended=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-failure) break_once=""; shift ;;
    --unattended) unattended=1; break_once=""; shift ;;
    *) break ;;
  esac
done

for program in tarnwick-setup tarnwick-setup-autopilot demo-engine twk; do
  [ -x "$bin/$program" ] || { echo "demo: $bin/$program is missing; build first" >&2; exit 1; }
done

rm -rf "$demo"
mkdir -p "$latest" "$demo/keys" "$demo/tls" "$demo/home" "$demo/work" "$shots"

# --- the installation archive -------------------------------------------------------------
tree="$demo/install-tree"
cp -r assets/demo-install "$tree"
mkdir -p "$tree/logs" # an empty folder, which git cannot keep
mapfile -t entries < <(cd "$tree" && ls -A)
archive_tool="twk create"
if ! "$bin/twk" create "$latest/files.twk" -p "$password" -C "$tree" "${entries[@]}" \
    >"$demo/twk-create.log" 2>&1 ||
  ! "$bin/twk" test "$latest/files.twk" -p "$password" >>"$demo/twk-create.log" 2>&1; then
  # zip takes a password's bytes as they stand: give it the Windows-1252 ones the wizard uses.
  rm -f "$latest/files.twk"
  password_1252=$(printf '%s' "$password" | iconv -f UTF-8 -t WINDOWS-1252)
  (cd "$tree" && zip -q -r -X -P "$password_1252" "$latest/files.twk" "${entries[@]}")
  archive_tool="zip -P (twk create did not make a usable archive: see $demo/twk-create.log)"
fi

# --- the engine, and the signatures of both files ---------------------------------------------
cp "$bin/demo-engine" "$latest/downloader.exe"
minisign -G -W -p "$demo/keys/demo.pub" -s "$demo/keys/demo.key" </dev/null >/dev/null
minisign -S -s "$demo/keys/demo.key" -m "$latest/downloader.exe" \
  -t "Tarnwick Downloader XP demo engine" </dev/null >/dev/null
minisign -S -s "$demo/keys/demo.key" -m "$latest/files.twk" \
  -t "Tarnwick Downloader XP demo files 1.0" </dev/null >/dev/null
public_key=$(sed -n 2p "$demo/keys/demo.pub")

# --- the certificate authority and the server's certificate ----------------------------------
# The wizard trusts this authority through ca_file; nothing else on the machine does.
tls="$demo/tls"
p256=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
openssl req -x509 "${p256[@]}" -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 \
  -subj "/CN=Tarnwick demo certificate authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  2>"$tls/openssl.log"
openssl req "${p256[@]}" -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=127.0.0.1" \
  2>>"$tls/openssl.log"
printf '%s\n' "subjectAltName=IP:127.0.0.1" "basicConstraints=critical,CA:FALSE" \
  "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
  -CAcreateserial -days 2 -extfile "$tls/server.ext" -out "$tls/server.pem" 2>>"$tls/openssl.log"

# --- the server -----------------------------------------------------------------------------
server_pid=""
xvfb_pid=""
cleanup() {
  local pid
  for pid in $server_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT
# The system picks a free port, and the server names it in its first line.
python3 -u scripts/demo-server.py "$demo/www" ${break_once:+--break-once "$break_once"} \
  --cert "$tls/server.pem" --key "$tls/server.key" >"$demo/server.log" 2>&1 &
server_pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -n 's/^Serving HTTPS on .* port \([0-9][0-9]*\).*/\1/p' "$demo/server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "demo: the HTTPS server did not start:" >&2; cat "$demo/server.log" >&2; exit 1; }

cat >"$demo/setup.conf" <<CONF
# The demo's settings: the local demo server and the authority behind its certificate, the
# archive's password, the demo signing key.
server = https://127.0.0.1:$port
ca_file = $tls/ca.pem
archive_password = $password
engine_public_key = $public_key
CONF

echo "demo: serving $demo/www on https://127.0.0.1:$port/ (certificate authority $tls/ca.pem)"
echo "demo: files.twk made with $archive_tool"
[ -n "$break_once" ] && echo "demo: the server breaks off the first transfer of files.twk half-way"

# --- the wizard -----------------------------------------------------------------------------
export TARNWICK_SETUP_CONF="$demo/setup.conf"
# A home of the demo's own keeps the install folder and the shortcut inside build/; the
# display's credentials stay where the session keeps them.
export XAUTHORITY="${XAUTHORITY:-$HOME/.Xauthority}"
export HOME="$demo/home"
unset XDG_CONFIG_HOME XDG_DATA_HOME
install="$HOME/.local/share/Brindle/Tarnwick Online/Tarnwick Downloader"
cd "$demo/work" # the folder the wizard is started from, which it must leave alone

status=0
if [ -n "$unattended" ]; then
  echo "demo: tarnwick-setup --unattended (no window, no display)"
  env -u DISPLAY -u WAYLAND_DISPLAY "$bin/tarnwick-setup" --unattended "$@" || status=$?
elif [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$bin/tarnwick-setup" "$@" || status=$?
else
  exec 3>"$demo/display"
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$demo/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 100); do [ -s "$demo/display" ] && break; sleep 0.1; done
  [ -s "$demo/display" ] || { echo "demo: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(cat "$demo/display")" QT_QPA_PLATFORM=xcb
  echo "demo: no desktop; the wizard clicks through itself on the virtual display $DISPLAY"
  "$bin/tarnwick-setup-autopilot" "$shots" || status=$?
fi
# The wizard starts the engine and ends at once; the engine reports a moment later.
if [ -f "$install/settings2.dat" ]; then
  for _ in $(seq 100); do [ -s "$install/engine.log" ] && break; sleep 0.1; done
  if [ -n "$xvfb_pid" ] && [ -s "$install/engine.log" ]; then
    sleep 1 # for its window to be drawn
    import -display "$DISPLAY" -window root "$shots/7-engine.png" 2>/dev/null &&
      echo "autopilot: saved $shots/7-engine.png"
  fi
fi

# --- what happened --------------------------------------------------------------------------
echo
if [ -f "$install/downloader.exe" ]; then
  echo "Installed into $install:"
  (cd "$install" && find . -mindepth 1 | LC_ALL=C sort | sed 's|^\./|  |')
  if [ -f "$install/settings2.dat" ]; then
    echo "settings2.dat:"
    sed 's/\r$//; s/^/  /' "$install/settings2.dat"
  fi
  for shortcut in "$HOME/.config/autostart" "$HOME/Desktop"; do
    shortcut="$shortcut/Tarnwick Downloader XP.desktop"
    [ -f "$shortcut" ] && echo "Shortcut: $shortcut"
  done
  for entry in "$HOME/.local/share/applications" "$HOME/Desktop"; do
    entry="$entry/Uninstall Tarnwick Downloader.desktop"
    [ -f "$entry" ] && echo "Uninstall entry: $entry ($(sed -n 's/^Exec=//p' "$entry"))"
  done
  if [ -f "$install/install.record" ]; then
    echo "install.record:"
    sed 's/^/  /' "$install/install.record"
  fi
  if [ -s "$install/engine.log" ]; then
    echo "The demo engine reported:"
    sed 's/^/  /' "$install/engine.log"
  fi
else
  echo "Nothing was installed (the set-up ended before the engine download)."
fi
if [ -z "$(ls -A "$demo/work")" ]; then
  echo "The folder the set-up was started from ($demo/work) is untouched."
fi
log="$HOME/.local/state/Brindle/Tarnwick Setup/setup.log"
if [ -s "$log" ]; then
  echo "The set-up's log ($log):"
  sed 's/^/  /' "$log"
fi
[ -d "$shots" ] && [ -n "$(ls -A "$shots")" ] && echo "Screenshots: $shots"
echo "Exit status of the set-up: $status"
exit "$status"
