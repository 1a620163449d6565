#!/usr/bin/env bash
# Style and static checks over every C++ source of the tree (tests, tools, bench and scripts
# included; the fuzz corpus and build folders left out).
#   scripts/check-style.sh format            clang-format --dry-run --Werror (.clang-format)
#   scripts/check-style.sh shadow [BUILD-DIR] -Wshadow over the sources that BUILD-DIR
#                                            (default build) compiles
#   scripts/check-style.sh tidy [BUILD-DIR]  clang-tidy (.clang-tidy) over the sources that
#                                            BUILD-DIR compiles, from its compile_commands.json
#   scripts/check-style.sh [all [BUILD-DIR]] all three
# Prints every finding with file:line and fails when there is one. Installs clang-format and
# clang-tidy when they are missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

need_tools() {
    local missing=()
    for p in clang-format clang-tidy; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
            missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -q >/dev/null || true
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
        "${missing[@]}" >/dev/null
}

sources() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard -z -- '*.cpp' '*.h'
    else
        find . \( -path './.*' -o -path './build*' -o -path ./fuzz-out \) -prune -o \
            -type f \( -name '*.cpp' -o -name '*.h' \) -printf '%P\0'
    fi | grep -zv '^tests/fuzz/corpus/'
}

check_format() {
    local log deviating
    log=$(mktemp)
    sources | xargs -0 clang-format --dry-run --Werror 2>"$log" || true
    deviating=$(grep -oE '^[^: ]+\.(cpp|h):[0-9]+:[0-9]+: error' "$log" | cut -d: -f1 | sort -u)
    if [ -z "$deviating" ]; then
        echo "format: every source matches .clang-format"
        rm -f "$log"
        return 0
    fi
    echo "format: $(wc -l <<<"$deviating") files differ from .clang-format" \
        "(clang-format -i FILE shows how):"
    while read -r f; do
        printf '  %s (%d places, first at line %s)\n' "$f" \
            "$(grep -c "^$f:[0-9]*:[0-9]*: error" "$log")" \
            "$(grep -m1 -oE "^$f:[0-9]+" "$log" | cut -d: -f2)"
    done <<<"$deviating"
    rm -f "$log"
    return 1
}

check_tidy() {
    local build=${1:-build}
    [ -f "$build/compile_commands.json" ] ||
        { echo "tidy: $build/compile_commands.json is missing: configure $build first" >&2; return 2; }
    build=$(cd "$build" && pwd)
    # Headers are reached through the build tree's include links (build/include/<target>/...);
    # findings name them by their place in the source tree.
    local log findings
    log=$(mktemp)
    run-clang-tidy -p "$build" -quiet -j "$(nproc)" \
        -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-error \
        "^$root/(platform|net|archive|wizard|tools|tests|bench|scripts)/" >"$log" 2>&1 || true
    # run-clang-tidy always colours its output.
    sed -i 's/\x1b\[[0-9;]*m//g' "$log"
    findings=$(grep -E '^/.*:[0-9]+:[0-9]+: (warning|error):' "$log" |
        sed -E "s#^$build/include/[^/]+/#$root/#; s#^$root/##" | sort -u)
    if grep -q 'clang-tidy.*not found\|Error while processing' "$log"; then
        grep -m5 'not found\|Error while processing' "$log" >&2
    fi
    if [ -z "$findings" ]; then
        echo "tidy: no findings"
        rm -f "$log"
        return 0
    fi
    echo "tidy: $(wc -l <<<"$findings") findings:"
    sed 's/^/  /' <<<"$findings"
    rm -f "$log"
    return 1
}

# Compiles every source of BUILD-DIR's compile_commands.json once more, syntax only, with
# -Wshadow added: a parameter or local that hides a member or an outer name is reported without
# a second full build. (TWK_SHADOW=ON builds with the warning instead.)
check_shadow() {
    local build=${1:-build}
    [ -f "$build/compile_commands.json" ] ||
        { echo "shadow: $build/compile_commands.json is missing: configure $build first" >&2; return 2; }
    build=$(cd "$build" && pwd)
    local findings
    findings=$(python3 - "$build" "$root" <<'PY'
import json, os, re, shlex, subprocess, sys
from concurrent.futures import ThreadPoolExecutor

build, root = sys.argv[1], sys.argv[2]
ours = re.compile('^' + re.escape(root) + '/(platform|net|archive|wizard|tools|tests|bench|scripts)/')


def syntax_only(entry):
    args = entry['arguments'] if 'arguments' in entry else shlex.split(entry['command'])
    kept, skip = [], False
    for a in args:
        if skip:
            skip = False
        elif a == '-o':
            skip = True
        elif a != '-Werror':
            kept.append(a)
    run = subprocess.run(kept + ['-fsyntax-only', '-Wshadow'], cwd=entry['directory'],
                         capture_output=True, text=True)
    return run.stderr


entries = [e for e in json.load(open(os.path.join(build, 'compile_commands.json')))
           if ours.match(os.path.realpath(os.path.join(e['directory'], e['file'])))]
with ThreadPoolExecutor(os.cpu_count() or 1) as pool:
    logs = list(pool.map(syntax_only, entries))
found = set()
link = re.compile('^' + re.escape(build) + '/include/[^/]+/')
for log in logs:
    for line in log.splitlines():
        if re.search(r': warning: .*\[-Wshadow', line):
            line = link.sub(root + '/', line)
            found.add(line[len(root) + 1:] if line.startswith(root + '/') else line)
print('\n'.join(sorted(found)))
PY
)
    if [ -z "$findings" ]; then
        echo "shadow: no declaration shadows another"
        return 0
    fi
    echo "shadow: $(wc -l <<<"$findings") findings:"
    sed 's/^/  /' <<<"$findings"
    return 1
}

# Runs one check and says how long it took: the tidy run is the one to watch in CI.
timed() {
    local start=$SECONDS result=0
    "$@" || result=$?
    echo "(${1#check_}: $((SECONDS - start))s)"
    return $result
}

need_tools
status=0
case "${1:-all}" in
    format) timed check_format || status=$? ;;
    tidy) timed check_tidy "${2:-build}" || status=$? ;;
    shadow) timed check_shadow "${2:-build}" || status=$? ;;
    all)
        timed check_format || status=$?
        timed check_shadow "${2:-build}" || status=$?
        timed check_tidy "${2:-build}" || status=$?
        ;;
    *)
        echo "usage: $0 [format | shadow [BUILD-DIR] | tidy [BUILD-DIR]]" >&2
        exit 2
        ;;
esac
exit $status
