#!/usr/bin/env bash
# Lists every function definition longer than a limit and fails when there is one, so that a
# function grown past what a reader holds in their head does not pass unseen.
#   scripts/function-lengths.sh [--max N] [PATH...]
# PATH is a folder (its .cpp and .h files, recursively) or a file; N is 80 by default. Without
# a PATH every folder of code is checked: platform net archive wizard tools tests bench scripts.
# A function's length runs from the first line of its signature to its closing brace; lambdas
# count as part of the function around them. It counts braces (comments, strings, character
# literals and preprocessor lines left out), so it needs no build.
set -euo pipefail
cd "$(dirname "$0")/.."

python3 - "$@" <<'PY'
import os
import re
import sys

ACCESS = re.compile(r'\b(public|private|protected)\s*:(?!:)')
SCOPE_KEYWORD = re.compile(r'\b(namespace|class|struct|union|enum)\b|\bextern\s*$')
IDENT_END = re.compile(r'[\w>]\s*$')


def usage(message):
    print('function-lengths: ' + message, file=sys.stderr)
    print('usage: scripts/function-lengths.sh [--max N] [PATH...]', file=sys.stderr)
    sys.exit(2)


def blank(text):
    """Spaces in place of everything but newlines, so offsets and line numbers stay."""
    return re.sub(r'[^\n]', ' ', text)


def strip_code(src):
    """The source with comments, string and character literals and preprocessor lines blanked."""
    out = []
    i, n = 0, len(src)
    line_start = True
    while i < n:
        c = src[i]
        if line_start and c == '#':
            j = i
            while j < n and src[j] != '\n':
                if src[j] == '\\' and j + 1 < n and src[j + 1] == '\n':
                    j += 2
                    continue
                j += 1
            out.append(blank(src[i:j]))
            i = j
            continue
        if c == '\n':
            line_start = True
            out.append(c)
            i += 1
            continue
        if not c.isspace():
            line_start = False
        if src.startswith('//', i):
            j = src.find('\n', i)
            j = n if j < 0 else j
            out.append(blank(src[i:j]))
            i = j
            continue
        if src.startswith('/*', i):
            j = src.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(blank(src[i:j]))
            i = j
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(', src[i:i + 24])
        if raw and (i == 0 or not (src[i - 1].isalnum() or src[i - 1] == '_')):
            end = src.find(')' + raw.group(1) + '"', i + raw.end())
            j = n if end < 0 else end + len(raw.group(1)) + 2
            out.append(blank(src[i:j]))
            i = j
            continue
        if c == "'" and i > 0 and src[i - 1].isalnum() and i + 1 < n and src[i + 1].isalnum():
            out.append(' ')  # a digit separator such as 1'000
            i += 1
            continue
        if c in '"\'':
            j = i + 1
            while j < n and src[j] != c and src[j] != '\n':
                j += 2 if src[j] == '\\' else 1
            j = min(j + 1, n)
            out.append(blank(src[i:j]))
            i = j
            continue
        out.append(c)
        i += 1
    return ''.join(out)


def drop_template_prefix(head):
    """The head without leading template<...> parameter lists."""
    while True:
        m = re.match(r'\s*template\s*<', head)
        if not m:
            return head
        depth, j = 1, m.end()
        while j < len(head) and depth:
            depth += {'<': 1, '>': -1}.get(head[j], 0)
            j += 1
        head = head[j:]


def top_level(head):
    """The head with what is inside parentheses blanked (the outermost ones kept)."""
    out, depth = [], 0
    for c in head:
        if c == ')':
            depth = max(depth - 1, 0)
        out.append(' ' if depth else c)
        if c == '(':
            depth += 1
    return ''.join(out)


def function_name(head):
    m = re.search(r'([~\w:]*operator\s*(?:\(\s*\)|[^\s(]+))\s*\(', head)
    if m:
        return m.group(1)
    m = re.search(r'([~\w:]+)\s*(?:<[^()]*>)?\s*\(', head)
    if m:
        return m.group(1)
    m = re.search(r'([\w:]+)\s*=\s*\[', head)
    return m.group(1) if m else '?'


def classify(head):
    """What a brace opened after this head at namespace or class level starts:
    'function', 'scope' (namespace, class, ...), 'member-init' or 'other' (an initializer)."""
    head = ACCESS.sub(' ', drop_template_prefix(head))
    flat = top_level(head)
    if '(' not in head and SCOPE_KEYWORD.search(flat):
        return 'scope'
    assign = re.search(r'(?<![=!<>+\-*/%&|^])=(?!=)', flat)
    if assign:
        return 'function' if re.match(r'\s*\[', flat[assign.end():]) else 'other'
    if ')' not in flat:
        return 'scope' if SCOPE_KEYWORD.search(flat) else 'other'
    after = flat[flat.rfind(')') + 1:]
    init = re.search(r'(?<!:):(?!:)', flat[flat.find(')'):])
    if init and IDENT_END.search(after) and not re.search(
            r'\b(const|noexcept|override|final|mutable)\s*$', after):
        return 'member-init'
    return 'function'


def functions(code):
    """(name, first line, last line) of every function defined outside another function."""
    found = []
    line_of = [0] * (len(code) + 1)
    line = 1
    for k, c in enumerate(code):
        line_of[k] = line
        if c == '\n':
            line += 1
    line_of[len(code)] = line

    stack = []  # frames: [kind, name, head start]
    head_start = 0
    depth_in_body = 0
    for k, c in enumerate(code):
        if depth_in_body:
            if c == '{':
                depth_in_body += 1
            elif c == '}':
                depth_in_body -= 1
                if depth_in_body == 0:
                    kind, name, start = stack.pop()
                    if kind == 'function':
                        found.append((name, line_of[start], line_of[k]))
                    if kind == 'member-init':
                        continue  # the head goes on to the body
                    head_start = k + 1
            continue
        if c in ';':
            head_start = k + 1
        elif c == '}':
            if stack:
                stack.pop()
            head_start = k + 1
        elif c == '{':
            head = code[head_start:k]
            kind = classify(head)
            if kind == 'scope':
                stack.append([kind, '', head_start])
                head_start = k + 1
                continue
            first = head_start + re.match(r'(?:\s|(?:public|private|protected)\s*:(?!:))*',
                                          head).end()
            stack.append([kind, function_name(head), first])
            depth_in_body = 1
    return found


def sources(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, files in os.walk(path):
                dirs.sort()
                for name in sorted(files):
                    if name.endswith(('.cpp', '.h')):
                        yield os.path.join(root, name)
        elif os.path.isfile(path):
            yield path
        else:
            usage('no such file or folder: ' + path)


def main(argv):
    limit, paths = 80, []
    it = iter(argv)
    for arg in it:
        if arg == '--max':
            value = next(it, '')
            if not value.isdigit() or int(value) == 0:
                usage('--max takes a positive number')
            limit = int(value)
        elif arg.startswith('-'):
            usage('unknown option ' + arg)
        else:
            paths.append(arg)
    paths = paths or ['platform', 'net', 'archive', 'wizard', 'tools', 'tests', 'bench',
                      'scripts']
    over = []
    for path in sources(paths):
        with open(path, encoding='utf-8', errors='replace') as f:
            code = strip_code(f.read())
        for name, first, last in functions(code):
            if last - first + 1 > limit:
                over.append((path, first, name, last - first + 1))
    for path, first, name, length in over:
        print(f'{path}:{first}: {name} is {length} lines (at most {limit})')
    if over:
        print(f'function-lengths: {len(over)} functions over {limit} lines')
        return 1
    print(f'function-lengths: no function over {limit} lines in {" ".join(paths)}')
    return 0


sys.exit(main(sys.argv[1:]))
PY
