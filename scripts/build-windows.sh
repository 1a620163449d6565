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
          wine64 wine fonts-wine googletest cmake xdotool)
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
# A new prefix links the user's Desktop, Documents and the like to $HOME: shortcuts the tests make
# there would land in the real home folder. Real folders inside the prefix instead.
for link in "$WINEPREFIX"/drive_c/users/*/*; do
  if [[ -L $link ]]; then rm "$link" && mkdir "$link"; fi
done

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

# The programs as they ship: within their size budgets, and their manifest and version resource
# read back from the built files (windres decompiles a program's resources).
expected_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
release_check() {
  local exe=$build/bin/$1 budget=$2 size resources level version company dpi
  size=$(stat -c %s "$exe")
  resources=$(x86_64-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null | grep -v '^  0x') || true
  level=$(sed -n 's/.*requestedExecutionLevel level=""\([A-Za-z]*\)"".*/\1/p' <<<"$resources")
  version=$(sed -n 's/.*VALUE "ProductVersion", "\(.*\)"$/\1/p' <<<"$resources")
  company=$(sed -n 's/.*VALUE "CompanyName", "\(.*\)"$/\1/p' <<<"$resources")
  dpi=$(sed -n 's/.*<dpiAwareness[^>]*>\([^<]*\)<.*/\1/p' <<<"$resources")
  printf '%s: %d bytes (budget %d), execution level %s, version %s, company %s, %d supported systems, DPI awareness %s\n' \
    "$1" "$size" "$budget" "${level:-none}" "${version:-none}" "${company:-none}" \
    "$(grep -c 'supportedOS Id' <<<"$resources")" "${dpi:-none}"
  local problems=()
  ((size <= budget)) || problems+=("over its size budget")
  [[ $level == asInvoker ]] || problems+=("no asInvoker manifest")
  [[ $version == "$expected_version" ]] || problems+=("version ${version:-none}, not $expected_version")
  [[ $company == Brindle ]] || problems+=("no CompanyName")
  grep -q 'Microsoft.Windows.Common-Controls' <<<"$resources" || problems+=("no Common Controls 6")
  grep -q '<dpiAwareness[^>]*>PerMonitorV2, PerMonitor</dpiAwareness>' <<<"$resources" &&
    grep -q '<dpiAware[^>]*>true/pm</dpiAware>' <<<"$resources" ||
    problems+=("no per-monitor DPI awareness in the manifest")
  grep -q 'Type: icon' <<<"$resources" || problems+=("no icon")
  x86_64-w64-mingw32-objdump -h "$exe" | grep -q '\.debug_' && problems+=("not stripped")
  local shown
  shown=$(timeout 60 wine "$exe" --version </dev/null 2>/dev/null | tr -d '\r') || true
  [[ $shown == "${1%.exe} $expected_version" ]] || problems+=("--version says \"$shown\"")
  ((${#problems[@]} == 0)) || { echo "$1: ${problems[*]}" >&2; return 1; }
}
echo "== the release programs"
release_check tarnwick-setup.exe 4000000
release_check twk.exe 1500000

echo "== the libraries' tests under Wine"
status=0
# A loopback test now and then waits forever under Wine for a time-out that Windows gives (seen
# in HttpFaults): a program that fails or hangs once runs once more, and its output stays.
ctest --test-dir "$build" --output-on-failure -j"$jobs" -E '^sources_listed$' \
  --repeat until-pass:2 || status=$?

# twk.exe and the Linux twk on the same archives and the same download: the same exit codes
# and byte-identical files. What Windows alone justifies is printed as expected: a link entry
# is a file holding its target there, and names Windows cannot hold are refused.
windows_only_reasons='alternate data stream|character not allowed in Windows names|name ends in a dot or a space|reserved device name|names differ only in case'

# Stored names the run whose messages are in $1 refused for a reason only Windows has; $2 is
# the archive as the run was given it, which each such message names before the entry
# ("twk: ARCHIVE: NAME: cannot create the file: REASON", more may follow the reason).
refused_names() {
  local prefix="twk: $2: " line
  sed -nE "s/^(.*): cannot create the file: ($windows_only_reasons)(: .*)?\r?\$/\\1/p" "$1" |
    while IFS= read -r line; do
      if [[ $line == "$prefix"* ]]; then printf '%s\n' "${line#"$prefix"}"; fi
    done
}

# Compares the Linux and the Windows extraction of one archive, file by file.
compare_trees() {
  local name=$1 linux=$2 win=$3 refused=$4 rc=0 path
  [[ ! -e $linux && ! -e $win ]] && return 0
  if [[ ! -d $linux || ! -d $win ]]; then
    echo "extract $name: only one of the runs made the folder"; return 1
  fi
  while IFS= read -r -d '' path; do
    local l=$linux/$path w=$win/$path
    if grep -Fxq -- "$path" "$refused"; then
      if [[ -e $w || -L $w ]]; then
        echo "extract $name: $path: written on Windows although refused"; rc=1
      else
        echo "extract $name: $path: refused on Windows, whose names cannot hold it (expected)"
      fi
    elif [[ -L $l ]]; then
      if [[ -f $w && ! -L $w && $(readlink "$l") == "$(cat "$w")" ]]; then
        echo "extract $name: $path: a link on Linux, a file holding its target on Windows (expected)"
      else
        echo "extract $name: $path: the link's entry differs"; rc=1
      fi
    elif [[ -d $l ]]; then
      [[ -d $w ]] || { echo "extract $name: $path: a folder only on Linux"; rc=1; }
    elif ! cmp -s "$l" "$w"; then
      echo "extract $name: $path: the files differ"; rc=1
    fi
  done < <(cd "$linux" && find . -mindepth 1 -printf '%P\0')
  while IFS= read -r -d '' path; do
    [[ -e $linux/$path || -L $linux/$path ]] || { echo "extract $name: $path: only on Windows"; rc=1; }
  done < <(cd "$win" && find . -mindepth 1 -printf '%P\0')
  return $rc
}

compare_twk() {
  local exe=$1 linux=$2 work rc=0
  work=$(mktemp -d)
  trap 'kill "${server:-}" 2>/dev/null || true; rm -rf "$work"' RETURN
  # Names that must never become files, least of all outside the destination.
  python3 - "$work" <<'PY'
import sys, zipfile
work = sys.argv[1]
names = [work + "/escaped-absolute.txt", "Z:" + work + "/escaped-drive.txt", "C:escaped-c.txt",
         "//127.0.0.1/share/escaped-unc.txt", "\\\\127.0.0.1\\share\\escaped-unc2.txt",
         "../escaped-up.txt", "sub/../../escaped-up2.txt", "sub\\..\\..\\escaped-up3.txt",
         "CON", "nul.txt", "COM1", "LPT1.log", "dot.", "space ", "name:stream",
         "sub/data.txt:hidden", "CONIN$", "sub/CONOUT$", "Case.txt", "case.txt", "ok.txt",
         "sub/ok.txt"]
with zipfile.ZipFile(work + "/hostile-names.zip", "w") as z:
    for n in names:
        z.writestr(zipfile.ZipInfo(n), ("stored as %r\n" % n).encode())
PY
  for archive in tests/fuzz/corpus/archive_extract/*.zip "$work/hostile-names.zip"; do
    local name want got
    name=$(basename "$archive" .zip)
    want=0; got=0
    "$linux" extract "$archive" -d "$work/linux/$name" >/dev/null 2>"$work/linux.err" || want=$?
    wine "$exe" extract "$archive" -d "$work/win/$name" >/dev/null 2>"$work/win.err" || got=$?
    refused_names "$work/win.err" "$archive" >"$work/refused"
    if [[ $want != "$got" ]] && ! [[ $want == 0 && $got == 1 && -s $work/refused ]]; then
      echo "extract $name: exit $got, the Linux twk $want"; rc=1
    elif [[ $want != "$got" ]]; then
      echo "extract $name: exit $got, the Linux twk $want: names refused on Windows (expected)"
    fi
    compare_trees "$name" "$work/linux/$name" "$work/win/$name" "$work/refused" || rc=1
  done
  local escaped
  escaped=$(find "$work" "$WINEPREFIX/drive_c" -name 'escaped-*' 2>/dev/null || true)
  [[ -z $escaped ]] || { echo "extract: written outside the destination: $escaped"; rc=1; }
  rm -rf "$work/linux" "$work/win"
  head -c 300000 /dev/urandom >"$work/payload.bin"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work" >"$work/server.log" 2>&1 &
  server=$!
  local port=""
  for _ in $(seq 50); do
    port=$(grep -o 'port [0-9]*' "$work/server.log" | grep -o '[0-9]*' || true)
    [[ -n $port ]] && break
    sleep 0.1
  done
  want=0; got=0
  "$linux" get "http://127.0.0.1:$port/payload.bin" -o "$work/linux.bin" -q || want=$?
  wine "$exe" get "http://127.0.0.1:$port/payload.bin" -o "$work/win.bin" -q || got=$?
  [[ $want == 0 && $got == 0 ]] || { echo "get: exit $got, the Linux twk $want"; rc=1; }
  cmp -s "$work/linux.bin" "$work/win.bin" || { echo "get: the downloads differ"; rc=1; }
  cmp -s "$work/payload.bin" "$work/win.bin" || { echo "get: twk.exe's download differs from the file served"; rc=1; }
  want=0; got=0
  "$linux" get "http://127.0.0.1:$port/missing.bin" -o "$work/linux-missing.bin" -q 2>/dev/null || want=$?
  wine "$exe" get "http://127.0.0.1:$port/missing.bin" -o "$work/win-missing.bin" -q 2>/dev/null || got=$?
  [[ $want == "$got" ]] || { echo "get of a missing file: exit $got, the Linux twk $want"; rc=1; }
  [[ $rc == 0 ]] && echo "twk.exe gives the Linux twk's files and exit codes"
  return $rc
}

if [[ -x $build/bin/twk.exe && -x $linux_build/bin/twk ]]; then
  echo "== twk.exe against the Linux twk"
  compare_twk "$build/bin/twk.exe" "$linux_build/bin/twk" || status=1
else
  echo "== twk.exe against the Linux twk: skipped (twk.exe is not built for Windows yet)"
fi

# What Windows alone brings: wide command lines, absolute, \\?\ and long paths, case pairs, and
# the set-up's command line without a window.
echo "== twk.exe and tarnwick-setup.exe with Windows command lines and paths"
bash scripts/windows-twk-rows.sh "$build" || status=1

# The Win32 wizard clicked through under Wine on a virtual display, its pages beside the Qt ones.
echo "== the Win32 wizard under Wine against the demo server"
TWK_LINUX_BUILD=$linux_build bash scripts/windows-e2e.sh "$build" || status=1

exit $status
