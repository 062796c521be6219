#!/usr/bin/env python3
"""The include check: the folders are layers, and the build says which
library may use which.

A source may include, by its path from the repository root, only headers of
its own library and of the libraries its target links (its DEPS and theirs).
A header named like a source of a library (foo.h beside foo.cc) belongs to
that library; any other header to the library of its folder, or of the
nearest folder above that declares one (the main library when a folder
declares several, say a `*_testing` library beside it). Headers of a
library are checked like its sources; header-only test support
(foo_testing.h without a foo_testing.cc) is checked only through the
targets that include it. Sources must lie in their target's folder or below
it, a header named *_internal.h is included only from its own folder (it
holds a folder's private state), and the project libraries must not depend
on each other in a circle.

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
    by_stem = {}  # a library's source paths without their extension
    for n, t in libs.items():
        by_dir.setdefault(t['dir'], []).append(n)
        for s in t['sources']:
            by_stem.setdefault(os.path.splitext(os.path.normpath(os.path.join(t['dir'], s)))[0], n)

    def owner(header_abs):
        n = by_stem.get(os.path.splitext(header_abs)[0])
        if n is not None:
            return n
        d = os.path.dirname(header_abs)
        while d.startswith(root) and d not in by_dir:
            d = os.path.dirname(d)
        names = by_dir.get(d)
        if not names:
            return None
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
    for d in by_dir:
        for sub_dir, _, names in os.walk(d):
            for f in sorted(names):
                p = os.path.join(sub_dir, f)
                if not f.endswith(HEADER_EXTS) or p in files:
                    continue
                # Header-only test support (foo_testing.h without a source)
                # serves tests that link more than the folder's library;
                # their own links are what its includes are checked against.
                support = os.path.splitext(f)[0].endswith('_testing') and os.path.splitext(p)[0] not in by_stem
                files[p] = None if support else owner(p)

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
            if (os.path.splitext(os.path.basename(inc))[0].endswith('_internal')
                    and os.path.dirname(os.path.normpath(at_root)) != os.path.dirname(p)):
                problems.append(f"{os.path.relpath(p, root)}: includes \"{inc}\", an internal header "
                                f"of another folder; use that folder's public header")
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
