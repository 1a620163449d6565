#!/usr/bin/env bash
# The Win32 wizard walked through by a person's clicks under Wine on a virtual display, against
# the demo server on 127.0.0.1, then the Linux Qt wizard walked the same way; a picture of every
# page of both, and the outcome checked: the archive fetched, verified and unpacked, the engine
# verified and stored, settings2.dat in the system code page with CR LF, a .lnk in the Startup
# folder of the Wine user, the engine started. Then the Win32 wizard again by keyboard: keys
# that do nothing after a mouse click on every page, and Enter for each action. The pages of
# the two faces are compared.
#   scripts/windows-e2e.sh [Windows build folder, default build-win]
# TWK_LINUX_BUILD names the Linux build (default: build): its twk makes the served archive and
# its tarnwick-setup is the Qt face. Pictures land in <Windows build>/screenshots.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win}
linux_build=${TWK_LINUX_BUILD:-build}
[[ $linux_build == /* ]] || linux_build=$root/$linux_build
bin=$root/$build/bin

for tool in Xvfb xdotool import compare minisign wine; do
  if ! command -v "$tool" >/dev/null; then
    echo "windows e2e: skipped ($tool is not installed; the run needs Xvfb, xdotool, ImageMagick, minisign and Wine)"
    exit 0
  fi
done
for program in tarnwick-setup.exe demo-engine.exe; do
  if [[ ! -f $bin/$program ]]; then
    echo "windows e2e: skipped ($build/bin/$program is not built)"
    exit 0
  fi
done

work=$root/$build/e2e
shots=$root/$build/screenshots
www=$work/www
latest=$www/tarnwick_downloader_xp/latest
rm -rf "$work" "$shots"
mkdir -p "$latest" "$work/keys" "$shots"

# The served archive's preset password: here and in the setup.conf made below.
password='Zo_QyBe€hqk3g_Ti$$Afa¥_______Vxlvjfb_khm_rih_yLCTG'
tree=$work/install-tree
cp -r assets/demo-install "$tree"
mkdir -p "$tree/logs"
mapfile -t entries < <(cd "$tree" && ls -A)
if [[ -x $linux_build/bin/twk ]]; then
  "$linux_build/bin/twk" create "$latest/files.twk" -p "$password" -C "$tree" "${entries[@]}" \
    >"$work/twk-create.log" 2>&1
else
  # zip takes a password's bytes as they stand: the Windows-1252 ones the wizard uses.
  (cd "$tree" && zip -q -r -X -P "$(printf '%s' "$password" | iconv -f UTF-8 -t WINDOWS-1252)" \
    "$latest/files.twk" "${entries[@]}")
fi
minisign -G -W -p "$work/keys/demo.pub" -s "$work/keys/demo.key" </dev/null >/dev/null
sign() { minisign -S -s "$work/keys/demo.key" -m "$1" -t "$2" </dev/null >/dev/null; }
sign "$latest/files.twk" "Tarnwick Downloader XP demo files 1.0"
# The engine the Windows run downloads; the Linux run gets its own below.
cp "$bin/demo-engine.exe" "$latest/downloader.exe"
sign "$latest/downloader.exe" "Tarnwick Downloader XP demo engine for Windows"

server_pid="" xvfb_pid=""
export WINEPREFIX=$root/$build/wine-prefix-x11 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k 2>/dev/null || true
  local pid
  for pid in $server_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

# The server, on a port of its own each time, with the setup.conf that names it. Plain HTTP:
# the Windows build has no TLS layer yet. It breaks off the first transfer of files.twk
# half-way, so each walk meets a failed step and its "Try again" (not with "whole": nobody
# answers an unattended run).
start_server() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  fi
  local break_once=(--break-once /tarnwick_downloader_xp/latest/files.twk)
  [[ ${1:-} == whole ]] && break_once=()
  python3 -u scripts/demo-server.py "$www" "${break_once[@]}" >"$work/server.log" 2>&1 &
  server_pid=$!
  local port=""
  for _ in $(seq 100); do
    port=$(sed -n 's/^Serving HTTP on .* port \([0-9][0-9]*\).*/\1/p' "$work/server.log")
    [[ -n $port ]] && break
    sleep 0.1
  done
  [[ -n $port ]] || { echo "windows e2e: the demo server did not start" >&2; exit 1; }
  cat >"$work/setup.conf" <<CONF
server = 127.0.0.1:$port
archive_password = $password
engine_public_key = $(sed -n 2p "$work/keys/demo.pub")
CONF
  [[ -f $WINEPREFIX/system.reg ]] && stamp_setup
  return 0
}
# The player's one file: tarnwick-setup.exe stamped with the server's settings by itself
# (--make-setup), in a folder with no setup.conf; every run below starts that copy.
setup_exe=$work/stamped/tarnwick-setup.exe
stamp_setup() {
  mkdir -p "$work/stamped"
  (cd "$work" && wine "$bin/tarnwick-setup.exe" --make-setup "$work/setup.conf" -o "$setup_exe") \
    >"$work/stamp.out" 2>&1 ||
    { cat "$work/stamp.out" >&2; echo "windows e2e: tarnwick-setup.exe --make-setup failed" >&2; exit 1; }
  [[ -f $setup_exe && ! -e $work/stamped/setup.conf ]] ||
    { echo "windows e2e: --make-setup wrote no $setup_exe" >&2; exit 1; }
}
start_server
unset TARNWICK_SETUP_CONF

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || { echo "windows e2e: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(cat "$work/display")"

# A prefix of this run's own with the X11 driver (the tests' prefix has the null driver).
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
fi
# Wine's own dialog font (Tahoma, for "MS Shell Dlg") and the one of its caption buttons
# (Marlett), which this Wine does not find by itself.
cp -n /usr/share/wine/fonts/tahoma*.ttf /usr/share/wine/fonts/marlett.ttf \
  "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null || true
wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d x11 /f >/dev/null 2>&1
# Wine draws the frames itself, as Windows does: there is no window manager on the display
# (a managed window would wait for one at every hide).
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
wineserver --wait || true
stamp_setup
echo "windows e2e: every run starts $setup_exe, stamped with the server's settings ($(stat -c %s "$setup_exe") bytes, no setup.conf beside it)"

# --- walking through a wizard ------------------------------------------------------------------
# Where each button is, as the shared layout places it: page offset plus the button's centre.
declare -A at=(
  [next]="429 292" [unpack]="309 204" [engine]="300 292" [exit]="165 332" [exit-no]="269 124"
)
failed=0
fail() { echo "windows e2e: FAILED: $*"; failed=1; }

# The visible window with this exact title and client width; its client area's top-left as
# "X Y". Wine's windows carry the frame it draws (equal borders, the caption on top); Qt's have
# none on a display without a window manager.
find_window() {
  local title=$1 width=$2 height=$3 id
  for _ in $(seq 150); do
    id=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | tail -1 || true)
    if [[ -n $id ]]; then
      eval "$(xdotool getwindowgeometry --shell "$id")"
      local border=$(((WIDTH - width) / 2))
      echo "$((X + border)) $((Y + HEIGHT - height - border))"
      return 0
    fi
    sleep 0.2
  done
  return 1
}

# The screen, and the wizard's 640x480 client area cut from it.
shoot() {
  local name=$1
  sleep 1 # for the display to show what the last click changed
  import -window root "$shots/$face-$name-screen.png"
  convert "$shots/$face-$name-screen.png" -crop "640x480+$wx+$wy" +repage "$shots/$face-$name.png"
  echo "windows e2e: saved $shots/$face-$name.png"
}

click() {
  local x y
  read -r x y <<<"${at[$1]}"
  xdotool mousemove $((${2:-$wx} + x)) $((${3:-$wy} + y)) click 1
}

# Waits for a line of the set-up's log. A failed step's box is pictured and answered with its
# default button, "Try again", as a user would; a second failure of the step ends the walk.
# answered counts the failures of the walk that had their answer.
wait_log() {
  local pattern=$1 failures bx by retried=0
  for _ in $(seq 600); do
    if [[ -f $log ]]; then
      grep -q "$pattern" "$log" && return 0
      failures=$(grep -c "Step failed" "$log" || true)
      if ((failures > answered)); then
        if ((retried)); then
          fail "$face: a step failed again: $(grep 'Step failed' "$log" | tail -1)"
          return 1
        fi
        read -r bx by < <(find_window "Tarnwick Downloader Setup" 0 0) ||
          { fail "$face: no box for the failed step"; return 1; }
        sleep 1
        import -window root "$shots/$face-try-again-screen.png"
        echo "windows e2e: saved $shots/$face-try-again-screen.png ($(grep 'Step failed' "$log" | tail -1 | cut -c22-))"
        xdotool key Return
        answered=$failures retried=1
      fi
    fi
    sleep 0.1
  done
  fail "$face: no \"$pattern\" in $log"
  return 1
}

# Clicks through every page as a user keeping the defaults would, with a look at the exit
# dialog ("No") on the way.
walk() {
  answered=0
  read -r wx wy < <(find_window "Tarnwick Downloader XP Setup" 640 480) ||
    { fail "$face: the wizard's window did not show"; return 1; }
  shoot 1-welcome
  click exit
  local ex ey
  if read -r ex ey < <(find_window "Exit" 315 146); then
    sleep 1
    import -window root "$shots/$face-exit-dialog.png"
    echo "windows e2e: saved $shots/$face-exit-dialog.png"
    click exit-no "$ex" "$ey"
  else
    fail "$face: the exit dialog did not show"
  fi
  click next; shoot 2-install-folder
  click next; shoot 3-unpack
  click unpack; wait_log "Unpacked files.twk" || return 1; shoot 3-unpacked
  click next; shoot 4-engine
  click engine; wait_log "Stored .*downloader.exe" || return 1; shoot 4-engine-downloaded
  click next; shoot 5-settings
  click next; shoot 6-shortcut
  click next; wait_log "Started " || return 1
  for _ in $(seq 100); do [[ -s $install/engine.log ]] && break; sleep 0.1; done
  sleep 1
  import -window root "$shots/$face-7-engine-screen.png"
  echo "windows e2e: saved $shots/$face-7-engine-screen.png"
}

# --- Windows ---------------------------------------------------------------------------------
face=windows
users=$(winepath -u 'C:\users' 2>/dev/null)
profile=$users/${USER:-$(id -un)}
[[ -d $profile ]] || profile=$(find "$users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -1)
install="$profile/AppData/Local/Brindle/Tarnwick Online/Tarnwick Downloader"
log="$profile/AppData/Local/Brindle/Tarnwick Setup/setup.log"
programs="$profile/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
startup=$(find "$programs" -maxdepth 1 -iname startup | head -1)
startup=${startup:-$programs/StartUp}
rm -rf "$profile/AppData/Local/Brindle" "$startup/Tarnwick Downloader XP.lnk" \
  "$programs/Uninstall Tarnwick Downloader.lnk"
(cd "$work" && wine "$setup_exe" >"$work/windows-setup.out" 2>&1; echo $? >"$work/windows-setup.status") &
walk_status=0
walk || walk_status=1
for _ in $(seq 100); do [[ -s $work/windows-setup.status ]] && break; sleep 0.1; done

if ((walk_status == 0)); then
  [[ $(cat "$work/windows-setup.status" 2>/dev/null) == 0 ]] ||
    fail "tarnwick-setup.exe ended with status $(cat "$work/windows-setup.status" 2>/dev/null)"
  (cd "$tree" && find . -type f) | while read -r f; do
    cmp -s "$tree/$f" "$install/$f" || echo "windows e2e: FAILED: $f was not unpacked as served"
  done | tee "$work/unpack-check.txt"
  [[ -s $work/unpack-check.txt ]] && failed=1
  [[ -d $install/logs ]] || fail "the archive's empty folder logs/ is missing"
  cmp -s "$bin/demo-engine.exe" "$install/downloader.exe" || fail "downloader.exe is not the served engine"
  printf 'C:\\Program Files\\Tarnwick Ascendant\\Matchmaker\r\nC:\\Program Files\\Marshkin\\Tarnwick\r\n' \
    >"$work/settings2.expected"
  cmp -s "$work/settings2.expected" "$install/settings2.dat" ||
    fail "settings2.dat is not the two folders with CR LF: $(od -c "$install/settings2.dat" | head -3)"
  # The link names its target's path in the system code page (and in UTF-16).
  link="$startup/Tarnwick Downloader XP.lnk"
  if [[ ! -f $link ]]; then
    fail "no Tarnwick Downloader XP.lnk in $startup"
  elif ! grep -aq 'Tarnwick Downloader\\downloader.exe' "$link"; then
    fail "$link does not lead to the installed downloader.exe"
  fi
  [[ -s $install/engine.log ]] || fail "the engine did not start (no engine.log in $install)"
  grep -q "without CR LF" "$install/engine.log" 2>/dev/null && fail "the engine found a line without CR LF"
  if ((failed == 0)); then
    echo "windows e2e: archive fetched, verified and unpacked; engine verified and stored;"
    echo "windows e2e: settings2.dat with CR LF; $(basename "$startup")/Tarnwick Downloader XP.lnk made; the engine reported:"
    sed 's/\r$//; s/^/  /' "$install/engine.log"
  fi
else
  failed=1
fi
[[ -f $log ]] && cp "$log" "$work/windows-setup.log"
wineserver -k 2>/dev/null || true

# --- Windows, by keyboard --------------------------------------------------------------------
# A key that does nothing must be ignored and never hang the window. On every page, reached by
# a mouse click: letters, Tab and Shift+Tab (in a field: letters and Space typed and taken
# back), then Escape must still ask the exit question and Escape answer No; Enter takes the
# page's action.
keys_survive() {
  local page=$1 field=${2:-} ex ey
  if [[ -n $field ]]; then
    # Typed at the end of the field's text and taken back, so the folder stays as it was.
    xdotool key --delay 30 Tab shift+Tab End q w e space BackSpace BackSpace BackSpace BackSpace
  else
    xdotool key --delay 30 q w e Tab shift+Tab
  fi
  xdotool key Escape
  if ! read -r ex ey < <(find_window "Exit" 315 146); then
    import -window root "$shots/keys-page-$page.png" 2>/dev/null || true
    fail "keys: page $page does not answer Escape after letters and Tab (see $shots/keys-page-$page.png)"
    return 1
  fi
  xdotool key Escape
  for _ in $(seq 100); do
    xdotool search --onlyvisible --name '^Exit$' >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  fail "keys: page $page: Escape does not answer the exit question with No"
  return 1
}

keys_walk() {
  answered=0
  read -r wx wy < <(find_window "Tarnwick Downloader XP Setup" 640 480) ||
    { fail "keys: the wizard's window did not show"; return 1; }
  xdotool mousemove $((wx + 320)) $((wy + 150)) click 1
  keys_survive 1 || return 1
  click next; keys_survive 2 field || return 1
  click next; keys_survive 3 || return 1
  xdotool key Return; wait_log "Unpacked files.twk" || return 1
  click next; keys_survive 4 || return 1
  xdotool key Return; wait_log "Stored .*downloader.exe" || return 1
  click next; keys_survive 5 field || return 1
  click next; keys_survive 6 || return 1
  xdotool key Return; wait_log "Started " || return 1
}

if ((failed == 0)); then
  face=windows-keys
  start_server
  rm -rf "$profile/AppData/Local/Brindle" "$startup/Tarnwick Downloader XP.lnk"
  (cd "$work" && wine "$setup_exe" >"$work/keys-setup.out" 2>&1; echo $? >"$work/keys-setup.status") &
  if keys_walk; then
    for _ in $(seq 100); do [[ -s $work/keys-setup.status ]] && break; sleep 0.1; done
    [[ $(cat "$work/keys-setup.status" 2>/dev/null) == 0 ]] ||
      fail "keys: tarnwick-setup.exe ended with status $(cat "$work/keys-setup.status" 2>/dev/null)"
    [[ -f $install/settings2.dat ]] || fail "keys: the install by keyboard wrote no settings2.dat"
    ((failed == 0)) && echo "windows e2e: every page answered after letters and Tab; installed by keyboard"
  fi
  wineserver -k 2>/dev/null || true
fi

# --- Windows, unattended ------------------------------------------------------------------------
# A MatchMaker folder beyond ASCII reaches settings2.dat in the code page: é as the byte 0xE9.
if ((failed == 0)); then
  start_server whole
  rm -rf "$profile/AppData/Local/Brindle" "$startup/Tarnwick Downloader XP.lnk"
  status=0
  (cd "$work" && wine "$setup_exe" --unattended --matchmaker 'C:\Jeux été\M' \
    --no-start >"$work/unattended.out" 2>&1) || status=$?
  if ((status != 0)); then
    fail "unattended: tarnwick-setup.exe --unattended ended with status $status: $(tail -3 "$work/unattended.out")"
  elif ! printf 'C:\\Jeux \xe9t\xe9\\M\r\n' | cmp -s - <(head -c 15 "$install/settings2.dat"); then
    fail "unattended: settings2.dat does not start with the MatchMaker folder in Windows-1252: $(od -c "$install/settings2.dat" | head -2)"
  else
    echo "windows e2e: --unattended --matchmaker 'C:\Jeux été\M' wrote é as 0xE9 in settings2.dat"
  fi
  wineserver -k 2>/dev/null || true
fi

# --- Linux, the same walk ----------------------------------------------------------------------
if [[ -x $linux_build/bin/tarnwick-setup && -x $linux_build/bin/demo-engine ]]; then
  face=linux
  start_server
  cp "$linux_build/bin/demo-engine" "$latest/downloader.exe"
  rm -f "$latest/downloader.exe.minisig"
  sign "$latest/downloader.exe" "Tarnwick Downloader XP demo engine"
  linux_home=$work/linux-home
  mkdir -p "$linux_home"
  install="$linux_home/.local/share/Brindle/Tarnwick Online/Tarnwick Downloader"
  log="$linux_home/.local/state/Brindle/Tarnwick Setup/setup.log"
  (cd "$work" && env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u XDG_STATE_HOME HOME="$linux_home" \
    TARNWICK_SETUP_CONF="$work/setup.conf" QT_QPA_PLATFORM=xcb "$linux_build/bin/tarnwick-setup" >"$work/linux-setup.out" 2>&1) &
  linux_pid=$!
  walk || fail "the Linux walk did not finish"
  kill "$linux_pid" 2>/dev/null || true

  echo "windows e2e: the pages compared (pixels that differ; the faces' fonts differ):"
  for page in 1-welcome 2-install-folder 3-unpack 3-unpacked 4-engine 4-engine-downloaded \
      5-settings 6-shortcut; do
    [[ -f $shots/windows-$page.png && -f $shots/linux-$page.png ]] || continue
    differ=$(compare -metric AE -fuzz 10% "$shots/windows-$page.png" "$shots/linux-$page.png" \
      "$shots/diff-$page.png" 2>&1 >/dev/null || true)
    awk -v p="$page" -v d="${differ%% *}" 'BEGIN { printf "  %-22s %5.1f%%\n", p, 100 * d / (640 * 480) }'
  done
else
  echo "windows e2e: the Linux pages skipped ($linux_build/bin/tarnwick-setup is not built)"
fi

if ((failed)); then
  echo "windows e2e: FAILED (log: $work/windows-setup.log; pictures: $shots)"
  exit 1
fi
echo "windows e2e: passed (pictures: $shots)"
