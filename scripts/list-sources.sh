#!/usr/bin/env bash
# Every target names its .cpp files in its CMakeLists.txt. This fails, naming the file, when a
# .cpp file of the tree is in no list (by path, as a fuzz target's name), so a new source or
# test file that nobody compiles does not pass unseen. The "sources_listed" test runs it.
#   scripts/list-sources.sh
set -euo pipefail
cd "$(dirname "$0")/.."

python3 - <<'PY'
import os, re, subprocess, sys


def tree_files(suffix):
    """The tree's files with this suffix: git's view when in a checkout, else a walk."""
    try:
        out = subprocess.run(['git', 'ls-files', '--cached', '--others', '--exclude-standard',
                              '-z', '--', '*' + suffix, '**/*' + suffix],
                             capture_output=True, check=True, text=True).stdout
        found = {p for p in out.split('\0') if p and os.path.exists(p)}
    except (OSError, subprocess.CalledProcessError):
        found = set()
        for folder, dirs, files in os.walk('.'):
            dirs[:] = [d for d in dirs if not d.startswith(('.', 'build', 'fuzz-out'))]
            found.update(os.path.normpath(os.path.join(folder, f))
                         for f in files if f.endswith(suffix))
    return sorted(found)


named = set()
for path in tree_files('CMakeLists.txt'):
    if os.path.basename(path) != 'CMakeLists.txt':
        continue
    folder = os.path.dirname(path) or '.'
    with open(path) as f:
        # Comments do not compile anything.
        text = ''.join(re.sub(r'#.*', '', line) for line in f)
    for m in re.finditer(r'[\w./${}-]+\.cpp', text):
        name = m.group(0)
        base = folder
        if name.startswith('${PROJECT_SOURCE_DIR}/'):
            name, base = name[len('${PROJECT_SOURCE_DIR}/'):], '.'
        elif name.startswith('${CMAKE_CURRENT_SOURCE_DIR}/'):
            name = name[len('${CMAKE_CURRENT_SOURCE_DIR}/'):]
        named.add(os.path.normpath(os.path.join(base, name)))
    for m in re.finditer(r'twk_add_fuzzer\((\w+)', text):
        named.add(os.path.normpath(os.path.join(folder, f'fuzz_{m.group(1)}.cpp')))

sources = [p for p in tree_files('.cpp') if not p.startswith('tests/fuzz/corpus/')]
unnamed = [s for s in sources if s not in named]


def nearest_list(source):
    folder = os.path.dirname(source)
    while folder and not os.path.exists(os.path.join(folder, 'CMakeLists.txt')):
        folder = os.path.dirname(folder)
    return os.path.join(folder, 'CMakeLists.txt')


for s in unnamed:
    print(f'{s}: in no source list (add it to {nearest_list(s)})')
print(f'sources: {len(sources) - len(unnamed)} of {len(sources)} .cpp files are built')
sys.exit(1 if unnamed else 0)
PY
