#!/usr/bin/env bash
# The Linux package as a player's machine gets it (run as root, as CI does): installs the .deb
# with apt-get, runs twk --version, stamps the installed tarnwick-setup with the demo's
# settings (--make-setup) and installs with that copy alone (no setup.conf anywhere, no
# TARNWICK_SETUP_CONF) against the demo server; the build tree's tarnwick-setup installs from
# the same server with the demo's setup.conf, and both install folders must hold the same bytes.
# Then apt-get remove must leave nothing of the package in /usr.
#   scripts/check-deb.sh PACKAGE.deb [BUILD-DIR]     default: build
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(realpath "$1")
build=${2:-build}
[ "$(id -u)" -eq 0 ] || { echo "check-deb: run as root (apt-get install)" >&2; exit 2; }
fail() { echo "check-deb: $*" >&2; exit 1; }
name=$(dpkg-deb -f "$deb" Package)
version=$(dpkg-deb -f "$deb" Version)
mapfile -t owned < <(dpkg-deb -c "$deb" | awk '{print substr($6, 2)}' | grep -v '/$')

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$deb" >/tmp/check-deb-apt.log 2>&1 ||
  { cat /tmp/check-deb-apt.log >&2; fail "apt-get install $deb failed"; }
removed=""
remove() {
  [ -n "$removed" ] && return
  removed=1
  DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq "$name" >/dev/null 2>&1
}
trap remove EXIT
[ "$(/usr/bin/twk --version)" = "twk $version" ] || fail "twk --version does not say $version"
[ "$(/usr/bin/tarnwick-setup --version)" = "tarnwick-setup $version" ] ||
  fail "tarnwick-setup --version does not say $version"
echo "check-deb: installed $name $version: $(/usr/bin/twk --version), $(/usr/bin/tarnwick-setup --version)"

# The demo serves and runs "tarnwick-setup" from a build folder of our own whose set-up is a
# stand-in: it installs twice from the one server, as the build tree's program (setup.conf)
# and as the installed program stamped with the same settings.
fake=$build/deb-check
rm -rf "$fake"
mkdir -p "$fake/bin"
for program in tarnwick-setup-autopilot demo-engine twk; do
  ln -s "$(realpath "$build/bin/$program")" "$fake/bin/$program"
done
cat >"$fake/bin/tarnwick-setup" <<STANDIN
#!/usr/bin/env bash
set -euo pipefail
conf=\$TARNWICK_SETUP_CONF
stamped=\$(dirname "\$conf")/stamped
mkdir -p "\$stamped"
/usr/bin/tarnwick-setup --make-setup "\$conf" -o "\$stamped/tarnwick-setup"
"$(realpath "$build/bin/tarnwick-setup")" "\$@" --dir "\$HOME/from-build"
env -u TARNWICK_SETUP_CONF "\$stamped/tarnwick-setup" "\$@" --dir "\$HOME/from-package"
STANDIN
chmod +x "$fake/bin/tarnwick-setup"
TWK_BUILD_DIR=$fake scripts/demo.sh --unattended --no-start >"$fake/demo.log" 2>&1 ||
  { cat "$fake/demo.log" >&2; fail "the demo's unattended installs failed"; }
demo=$(realpath "$fake")/demo
[ ! -e "$demo/stamped/setup.conf" ] || fail "a setup.conf lies beside the stamped program"
log="$demo/home/.local/state/Brindle/Tarnwick Setup/setup.log"
grep -q "started with the settings inside $demo/stamped/tarnwick-setup" "$log" ||
  fail "the stamped program's log does not name its own settings"
# The game's files, the engine and settings2.dat byte for byte; the record's file lines too
# (its folders are absolute and the uninstaller is each run's own program).
a=$demo/home/from-build b=$demo/home/from-package
diff -r --exclude=install.record --exclude=uninstall "$a" "$b" || fail "the installs differ"
records() { grep -P '^file\t' "$1/install.record" | grep -v 'uninstall/'; }
diff <(records "$a") <(records "$b") || fail "the install records list different files"
grep -q "^setup	$version\$" "$b/install.record" || fail "install.record does not name set-up $version"
echo "check-deb: the stamped installed set-up installed the same $(records "$b" | wc -l) files" \
  "as the build tree's, with no setup.conf"

remove
left=()
for path in "${owned[@]}"; do
  case $path in /usr/*) [ -e "$path" ] && left+=("$path") ;; esac
done
((${#left[@]} == 0)) || fail "apt-get remove left ${left[*]}"
echo "check-deb: apt-get remove took all ${#owned[@]} files of the package out of /usr"
