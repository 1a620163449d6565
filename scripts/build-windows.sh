#!/usr/bin/env bash
# The Windows build: MinGW-w64 cross compiler (static programs, no DLLs), the libraries' tests
# run under Wine, and twk.exe compared byte for byte with the Linux twk.
#   scripts/build-windows.sh [build folder, default build-win]
# Installs what is missing (Debian packages, as root). TWK_LINUX_BUILD names the Linux build
# whose twk the comparison uses (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win}
linux_build=${TWK_LINUX_BUILD:-build}
started=$(date +%s)
jobs=${TWK_JOBS:-2}
# The Windows part's time on a line of its own, however the run ends.
trap 'echo "Windows build and tests: $(( $(date +%s) - started )) s"' EXIT

packages=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev
          wine64 wine fonts-wine googletest cmake)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "== installing ${missing[*]}"
  sudo_cmd=(); [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi

# Wine keeps its own prefix in the build folder, made once and quietly.
export WINEPREFIX=$root/$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  echo "== making the Wine prefix"
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  # Windows without a display: the null driver still makes (invisible) windows and message queues.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wineserver --wait || true
fi

# GoogleTest from Debian's sources, built once with the cross compiler.
gtest_prefix=$root/$build/googletest
if [[ ! -f $gtest_prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
  echo "== building GoogleTest for Windows"
  cmake -S /usr/src/googletest -B "$root/$build/googletest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=OFF -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$root/$build/googletest-build" -j"$jobs" >/dev/null
  cmake --install "$root/$build/googletest-build" >/dev/null
fi

echo "== building into $build/bin"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTWK_WERROR=ON -DTWK_WITH_WIZARD=OFF -DTWK_BUILD_BENCH=OFF \
  -DGTest_DIR="$gtest_prefix/lib/cmake/GTest" >/dev/null
cmake --build "$build" -j"$jobs"

echo "== the libraries' tests under Wine"
status=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" -E '^sources_listed$' || status=$?

# twk.exe and the Linux twk on the same archives and the same download: the same exit codes
# and byte-identical files.
compare_twk() {
  local exe=$1 linux=$2 work rc=0
  work=$(mktemp -d)
  trap 'kill "${server:-}" 2>/dev/null || true; rm -rf "$work"' RETURN
  for archive in tests/fuzz/corpus/archive_extract/*.zip; do
    local name want got
    name=$(basename "$archive" .zip)
    want=0; got=0
    "$linux" extract "$archive" -d "$work/linux/$name" >/dev/null 2>&1 || want=$?
    wine "$exe" extract "$archive" -d "$work/win/$name" >/dev/null 2>&1 || got=$?
    if [[ $want != "$got" ]]; then
      echo "extract $name: exit $got, the Linux twk $want"; rc=1
    elif ! diff -r "$work/linux/$name" "$work/win/$name" >/dev/null 2>&1; then
      echo "extract $name: the files differ"; rc=1
    fi
  done
  head -c 300000 /dev/urandom >"$work/payload.bin"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work" >"$work/server.log" 2>&1 &
  server=$!
  local port=""
  for _ in $(seq 50); do
    port=$(grep -o 'port [0-9]*' "$work/server.log" | grep -o '[0-9]*' || true)
    [[ -n $port ]] && break
    sleep 0.1
  done
  "$linux" get "http://127.0.0.1:$port/payload.bin" -o "$work/linux.bin" -q || rc=1
  wine "$exe" get "http://127.0.0.1:$port/payload.bin" -o "$work/win.bin" -q || rc=1
  cmp -s "$work/linux.bin" "$work/win.bin" || { echo "get: the downloads differ"; rc=1; }
  return $rc
}

if [[ -x $build/bin/twk.exe && -x $linux_build/bin/twk ]]; then
  echo "== twk.exe against the Linux twk"
  compare_twk "$build/bin/twk.exe" "$linux_build/bin/twk" || status=1
else
  echo "== twk.exe against the Linux twk: skipped (twk.exe is not built for Windows yet)"
fi

exit $status
