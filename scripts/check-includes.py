#!/usr/bin/env python3
"""The include check: the folders are layers, and the build says which
library may use which.

A source may include, by its path from the repository root, only headers of
its own library and of the libraries its target links (its DEPS and theirs).
A header belongs to the library declared in its folder; in a folder that
declares several (a `*_testing` library beside the main one, say), a header
named like a source of one of them belongs to that one, any other to the
main library. Headers of a library are checked like its sources. Sources must
lie in their target's folder or below it, and the project libraries must not
depend on each other in a circle.

Usage: check-includes.py ROOT TARGETS
TARGETS is the file CMake writes (varnel_write_target_graph): one target a
line, "name<TAB>kind<TAB>folder<TAB>sources<TAB>dependencies", lists
separated by ';'. Prints every violation and exits 1 when there is one.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
HEADER_EXTS = ('.h', '.hpp', '.inc')


def load(path):
    targets = {}
    with open(path, encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if not line:
                continue
            name, kind, folder, sources, deps = (line.split('\t') + [''] * 5)[:5]
            targets[name] = {
                'kind': kind,
                'dir': os.path.normpath(folder),
                'sources': [s for s in sources.split(';') if s],
                'deps': [d for d in deps.split(';') if d],
            }
    return targets


def closure(targets, name, memo):
    if name in memo:
        return memo[name]
    memo[name] = set()  # a circle is reported separately
    out = set()
    for d in targets[name]['deps']:
        if d in targets:
            out.add(d)
            out |= closure(targets, d, memo)
    memo[name] = out
    return out


def cycles(targets):
    libs = {n for n, t in targets.items() if t['kind'] in ('library', 'testing')}
    state, found = {}, []

    def visit(n, path):
        state[n] = 1
        for d in targets[n]['deps']:
            if d not in libs:
                continue
            if state.get(d) == 1:
                found.append(path[path.index(d):] + [d] if d in path else [n, d])
            elif d not in state:
                visit(d, path + [d])
        state[n] = 2

    for n in sorted(libs):
        if n not in state:
            visit(n, [n])
    return found


def check(root, targets):
    root = os.path.abspath(root)
    problems = []
    libs = {n: t for n, t in targets.items() if t['kind'] in ('library', 'testing')}
    by_dir = {}
    for n, t in libs.items():
        by_dir.setdefault(t['dir'], []).append(n)

    def owner(header_abs):
        d = os.path.dirname(header_abs)
        names = by_dir.get(d)
        if not names:
            return None
        if len(names) == 1:
            return names[0]
        stem = os.path.splitext(os.path.basename(header_abs))[0]
        for n in names:
            if any(os.path.splitext(os.path.basename(s))[0] == stem for s in libs[n]['sources']):
                return n
        main = [n for n in names if libs[n]['kind'] == 'library'] or names
        return min(main, key=lambda n: (len(n), n))

    memo = {}
    files = {}  # file -> target whose rules apply
    for n, t in sorted(targets.items()):
        for s in t['sources']:
            p = os.path.normpath(os.path.join(t['dir'], s))
            if os.path.commonpath([p, t['dir']]) != t['dir']:
                problems.append(f"{os.path.relpath(p, root)}: source of {n} lies outside its folder "
                                f"{os.path.relpath(t['dir'], root)}; put shared code in a library")
            files.setdefault(p, n)
    for d, names in by_dir.items():
        for f in sorted(os.listdir(d)) if os.path.isdir(d) else []:
            p = os.path.join(d, f)
            if f.endswith(HEADER_EXTS) and os.path.isfile(p):
                files.setdefault(p, owner(p))

    for p, n in sorted(files.items()):
        if n is None or not os.path.isfile(p):
            continue
        allowed = {n} | closure(targets, n, memo)
        with open(p, encoding='utf-8', errors='replace') as f:
            text = f.read()
        for m in INCLUDE.finditer(text):
            inc = m.group(1)
            at_root = os.path.join(root, inc)
            if not os.path.isfile(at_root):
                if os.path.isfile(os.path.join(os.path.dirname(p), inc)):
                    problems.append(f"{os.path.relpath(p, root)}: includes \"{inc}\" relative to its "
                                    f"folder; include project headers by their path from the root")
                continue
            o = owner(os.path.normpath(at_root))
            if o is None:
                problems.append(f"{os.path.relpath(p, root)}: includes \"{inc}\", a header of no library")
            elif o not in allowed:
                problems.append(f"{os.path.relpath(p, root)}: includes \"{inc}\" of {o}, "
                                f"which {n} does not link")
    for c in cycles(targets):
        problems.append("libraries depend on each other: " + " -> ".join(c))
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().split('\n\n')[-2], file=sys.stderr)
        return 2
    problems = check(argv[1], load(argv[2]))
    for p in problems:
        print(p)
    if problems:
        print(f"include check: {len(problems)} problem(s)")
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
