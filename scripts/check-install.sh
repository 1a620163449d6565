#!/usr/bin/env bash
# Installs a build into an empty prefix and runs the installed programs from there: `twk`
# makes an encrypted archive that unzip reads back, and the wizard starts without a desktop
# and shows its pictures (a screenshot on Xvfb must hold the night sky's many colours).
#   scripts/check-install.sh [BUILD-DIR]     default: build
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/bin/twk" ] && [ -x "$build/bin/tarnwick-setup" ] ||
    { echo "install: build twk and tarnwick-setup in $build first" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log"

fail() { echo "install: $*" >&2; exit 1; }
for f in bin/twk bin/tarnwick-setup share/tarnwick-setup/README.md \
    share/tarnwick-setup/pictures/night-sky.jpg share/tarnwick-setup/pictures/figure-a.jpg \
    share/tarnwick-setup/pictures/figure-b.jpg; do
    [ -s "$prefix/$f" ] || fail "$f is missing from the installed tree"
done

mkdir -p "$work/src/folder"
echo "installed twk" >"$work/src/folder/a.txt"
"$prefix/bin/twk" create "$work/a.zip" -p secret -C "$work/src" folder ||
    fail "the installed twk could not create an archive"
[ "$(unzip -p -P secret "$work/a.zip" folder/a.txt)" = "installed twk" ] ||
    fail "unzip does not read back what the installed twk stored"

# The wizard needs its settings; nothing is contacted before "Next".
cat >"$work/setup.conf" <<'CONF'
server = 127.0.0.1:9
archive_password = secret
engine_public_key = RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3
CONF
mkdir "$work/home"
cat >"$work/shot.sh" <<'SHOT'
#!/usr/bin/env bash
# Photographs the screen until the pictures show (the night sky alone has thousands of
# colours, a bare window a few dozen) or 20 s pass; prints the last count, ends the wizard.
"$@" &
pid=$!
colours=0
for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || { wait "$pid"; exit 1; }
    import -window root "$SHOT" 2>/dev/null && colours=$(identify -format '%k' "$SHOT")
    [ "$colours" -gt 2000 ] && break
    sleep 0.2
done
kill "$pid"
wait "$pid" || true
echo "$colours"
SHOT
chmod +x "$work/shot.sh"
colours=$(SHOT=$work/shot.png HOME=$work/home TARNWICK_SETUP_CONF=$work/setup.conf \
    xvfb-run -a -s '-screen 0 1024x768x24' "$work/shot.sh" "$prefix/bin/tarnwick-setup" \
    2>"$work/wizard.log") || { cat "$work/wizard.log" >&2; fail "the installed wizard did not start"; }
[ "$colours" -gt 2000 ] ||
    fail "the installed wizard's screen holds $colours colours: its pictures are not shown"
echo "install: an empty prefix got twk, tarnwick-setup, the README and the pictures; twk" \
    "round trip with unzip passed; the wizard shows its pictures ($colours colours)"
