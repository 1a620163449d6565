#!/usr/bin/env bash
# The explicit source lists that replace the CMakeLists' file(GLOB ...) lines.
#   scripts/list-sources.sh           prints, per CMakeLists.txt, the set() blocks for its globs
#   scripts/list-sources.sh --apply   writes them in place of the globs (and drops the
#                                     list(FILTER ...) lines the lists make needless)
#   scripts/list-sources.sh --check   fails when a .cpp file of the tree is named by no
#                                     CMakeLists.txt (by glob, by path or as a fuzz target), so a
#                                     file that nobody compiles does not pass unseen
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-print}
case "$mode" in
    print | --apply | --check) ;;
    *)
        echo "usage: $0 [--apply | --check]" >&2
        exit 2
        ;;
esac

python3 - "$mode" <<'PY'
import glob, os, re, subprocess, sys

mode = sys.argv[1]


def tree_files(*patterns):
    out = subprocess.run(['git', 'ls-files', '--cached', '--others', '--exclude-standard', '-z',
                          '--', *patterns], capture_output=True, check=True, text=True).stdout
    return sorted(p for p in out.split('\0') if p)


lists = tree_files('CMakeLists.txt', '*/CMakeLists.txt')
glob_line = re.compile(r'^(\s*)file\(GLOB (\w+) CONFIGURE_DEPENDS '
                       r'\$\{CMAKE_CURRENT_SOURCE_DIR\}/([^)\s]+)\)\s*$')
filter_line = re.compile(r'^\s*list\(FILTER (\w+) EXCLUDE REGEX "(.*)"\)\s*$')


def cmake_regex(text):
    # The CMake string's own escapes first ("\\." is the regex \.).
    return re.compile(text.replace('\\\\', '\\'))


def expand(folder, pattern, excludes):
    found = sorted(glob.glob(os.path.join(folder, pattern)))
    found = [f for f in found if not any(r.search(f) for r in excludes)]
    return [os.path.relpath(f, folder) for f in found]


def parse(path):
    """The file's lines, its globs (line index, indent, variable, pattern) and filters."""
    with open(path) as f:
        lines = f.read().splitlines(keepends=True)
    globs, filters = [], {}
    for i, line in enumerate(lines):
        m = glob_line.match(line)
        if m:
            globs.append((i, m.group(1), m.group(2), m.group(3)))
        m = filter_line.match(line)
        if m:
            filters.setdefault(m.group(1), []).append((i, cmake_regex(m.group(2))))
    return lines, globs, filters


def block(indent, var, files):
    body = ''.join(f'{indent}  {f}\n' for f in files)
    return f'{indent}set({var}\n{body}{indent})\n' if files else f'{indent}set({var})\n'


if mode == '--check':
    named = set()
    for path in lists:
        folder = os.path.dirname(path) or '.'
        lines, globs, filters = parse(path)
        for _, _, var, pattern in globs:
            excludes = [r for _, r in filters.get(var, [])]
            named.update(os.path.normpath(os.path.join(folder, f))
                         for f in expand(folder, pattern, excludes))
        text = ''.join(lines)
        for m in re.finditer(r'[\w./${}-]+\.cpp', text):
            name = m.group(0).replace('${PROJECT_SOURCE_DIR}/', '')
            base = '.' if '${PROJECT_SOURCE_DIR}' in m.group(0) else folder
            named.add(os.path.normpath(os.path.join(base, name)))
        for m in re.finditer(r'twk_add_fuzzer\((\w+)', text):
            named.add(os.path.normpath(os.path.join(folder, f'fuzz_{m.group(1)}.cpp')))
    sources = [p for p in tree_files('*.cpp') if not p.startswith('tests/fuzz/corpus/')]
    unnamed = [s for s in sources if s not in named]
    for s in unnamed:
        print(f'{s}: no CMakeLists.txt compiles it')
    print(f'sources: {len(sources) - len(unnamed)} of {len(sources)} .cpp files are built')
    sys.exit(1 if unnamed else 0)

for path in lists:
    folder = os.path.dirname(path) or '.'
    lines, globs, filters = parse(path)
    if not globs:
        continue
    drop = set()
    replace = {}
    for i, indent, var, pattern in globs:
        excludes = [r for _, r in filters.get(var, [])]
        drop.update(j for j, _ in filters.get(var, []))
        replace[i] = block(indent, var, expand(folder, pattern, excludes))
    if mode == 'print':
        print(f'# {path}')
        for i in sorted(replace):
            print(replace[i], end='')
        print()
        continue
    with open(path + '.tmp', 'w') as f:
        for i, line in enumerate(lines):
            if i in drop:
                continue
            f.write(replace.get(i, line))
    os.replace(path + '.tmp', path)
    print(f'{path}: {len(globs)} glob(s) replaced')
PY
