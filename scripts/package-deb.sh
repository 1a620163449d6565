#!/usr/bin/env bash
# The Linux package: tarnwick-downloader_VERSION_ARCH.deb with /usr/bin/twk and
# /usr/bin/tarnwick-setup (stripped), a menu entry and icon, the README, a man page for each
# program made from its --help (help2man), and Depends worked out from the programs' libraries
# by dpkg-shlibdeps. lintian checks the result: an error fails the run.
#   scripts/package-deb.sh [BUILD-DIR [OUT-DIR]]     defaults: build, BUILD-DIR/deb
# Prints the package's path on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
out=${2:-$build/deb}
for program in twk tarnwick-setup; do
  [ -x "$build/bin/$program" ] || { echo "package: build $program in $build first" >&2; exit 2; }
done
for tool in dpkg-deb dpkg-shlibdeps help2man; do
  command -v "$tool" >/dev/null || { echo "package: $tool is missing (scripts/install-deps.sh)" >&2; exit 2; }
done

version=$("$build/bin/twk" --version | awk '{print $2}')
arch=$(dpkg --print-architecture)
name=tarnwick-downloader
umask 022
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

DESTDIR=$root cmake --install "$build" --prefix /usr --strip >"$work/install.log"

# The man pages, from the programs' own --help and --version.
mkdir -p "$root/usr/share/man/man1"
help2man -N -n "set up Tarnwick Downloader XP Live" --version-string="$version" \
  "$root/usr/bin/tarnwick-setup" >"$work/tarnwick-setup.1"
help2man -N -n "archives and downloads for Tarnwick Downloader publishers" \
  --version-string="$version" "$root/usr/bin/twk" >"$work/twk.1"
for page in tarnwick-setup twk; do
  gzip -9n <"$work/$page.1" >"$root/usr/share/man/man1/$page.1.gz"
done

# The menu entry and its icon.
mkdir -p "$root/usr/share/applications" "$root/usr/share/icons/hicolor/128x128/apps"
install -m 644 assets/tarnwick.png "$root/usr/share/icons/hicolor/128x128/apps/tarnwick-setup.png"
cat >"$root/usr/share/applications/tarnwick-setup.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Tarnwick Downloader XP Live Setup
Comment=Download and install Tarnwick Downloader XP Live
Exec=tarnwick-setup
Icon=tarnwick-setup
Terminal=false
Categories=Game;
DESKTOP

# What Debian asks of every package's documentation folder.
doc=$root/usr/share/doc/$name
mkdir -p "$doc"
cat >"$doc/copyright" <<COPYRIGHT
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Tarnwick Downloader XP Live
Upstream-Contact: Brindle

Files: *
Copyright: 2026 Brindle
License: proprietary
 All rights reserved by Brindle.
COPYRIGHT
printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- Brindle <release@brindle.invalid>  %s\n' \
  "$name" "$version" "$version" "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(date +%s)}")" |
  gzip -9n >"$doc/changelog.gz"

# Depends from the libraries the programs link, as dpkg-shlibdeps finds their packages.
mkdir -p "$work/src/debian" "$root/DEBIAN"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "$root/usr/bin/twk" "$root/usr/bin/tarnwick-setup" \
  2>"$work/shlibdeps.log" | sed -n 's/^shlibs:Depends=//p') ||
  { cat "$work/shlibdeps.log" >&2; exit 1; }
[ -n "$depends" ] || { echo "package: dpkg-shlibdeps found no libraries" >&2; exit 1; }
# The programs open libssl only for an https: address (dlopen), which dpkg-shlibdeps cannot
# see: its package is named here, found as the library the build's OpenSSL headers name.
ssl_major=$(sed -n 's/^# *define OPENSSL_VERSION_MAJOR *\([0-9]*\).*/\1/p' \
  "$(pkg-config --variable=includedir openssl)/openssl/opensslv.h")
ssl_file=$(ldconfig -p | sed -n "s|.*libssl\.so\.$ssl_major (.*) => \(.*\)\$|\1|p" | head -n 1)
ssl_package=$(dpkg-query -S "$(readlink -f "$ssl_file")" 2>/dev/null | head -n 1 | cut -d: -f1)
[ -n "$ssl_package" ] || { echo "package: no package holds libssl.so.$ssl_major" >&2; exit 1; }
depends="$depends, $ssl_package"

cat >"$root/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: $arch
Maintainer: Brindle <release@brindle.invalid>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $depends
Section: net
Priority: optional
Homepage: https://brindle.invalid/tarnwick
Description: set-up program and publisher tools of Tarnwick Downloader XP Live
 tarnwick-setup downloads the signed game archive and engine from the
 publisher's server, unpacks them into a folder of the user's, writes the
 engine's settings and makes its shortcut; it runs as a wizard or unattended.
 twk makes, lists, tests and extracts the encrypted ZIP archives the set-up
 serves, and fetches files over HTTP and HTTPS.
CONTROL

find "$root" -type d -exec chmod 755 {} +
mkdir -p "$out"
deb=$out/${name}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "package: $deb ($(du -k "$deb" | cut -f1) KiB), Depends: $depends"
if command -v lintian >/dev/null; then
  # An error fails the package; warnings are printed for the release's eyes.
  lintian --fail-on error --suppress-tags no-manual-page "$deb" | sed 's/^/lintian: /' ||
    { echo "package: lintian reports errors" >&2; exit 1; }
  echo "package: lintian reports no errors"
fi
echo "$deb"
