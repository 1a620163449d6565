#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with; skips what is present.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  zlib1g-dev libsodium-dev libssl-dev libgtest-dev libgmock-dev
  qt6-base-dev libgl-dev
  xvfb x11-apps imagemagick
  zip unzip p7zip-full libarchive-tools minisign curl openssl python3 time
  clang libclang-rt-14-dev
  help2man lintian
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q || true
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
