#!/usr/bin/env python3
"""Tests of the include check on small trees built here: a correct tree
passes, and a deliberately wrong include, an include by relative path, a
source pulled in from another folder, an internal header included from
another folder and two libraries depending on each other each fail with a
message naming the fault."""
import importlib.util
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, 'check-includes.py')
spec = importlib.util.spec_from_file_location('check_includes', SCRIPT)
check_includes = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_includes)


class Tree:
    """A repository root with files and the target list CMake would write."""

    def __init__(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        self.lines = []

    def file(self, path, text=''):
        p = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, 'w') as f:
            f.write(text)

    def target(self, name, kind, folder, sources, deps=()):
        """Declares a target; declaring a name again replaces it."""
        self.lines = [l for l in self.lines if l.split('\t')[0] != name]
        self.lines.append('\t'.join([name, kind, os.path.join(self.root, folder), ';'.join(sources), ';'.join(deps)]))

    def run(self):
        graph = os.path.join(self.root, 'targets.tsv')
        with open(graph, 'w') as f:
            f.write('\n'.join(self.lines) + '\n')
        return subprocess.run([sys.executable, SCRIPT, self.root, graph], capture_output=True, text=True)


def layered():
    """base <- model <- app: each includes only what it links."""
    t = Tree()
    t.file('lib/base/base.h', '#pragma once\n#include <string>\n')
    t.file('lib/base/base.cc', '#include "lib/base/base.h"\n')
    t.file('lib/model/model.h', '#pragma once\n#include "lib/base/base.h"\n')
    t.file('lib/model/model.cc', '#include "lib/model/model.h"\n')
    t.file('lib/model/model_testing.h', '#pragma once\n#include "lib/model/model.h"\n')
    t.file('lib/model/model_testing.cc', '#include "lib/model/model_testing.h"\n')
    t.file('lib/model/model_test.cc', '#include "lib/model/model_testing.h"\n#include "lib/base/base.h"\n')
    t.file('app/app.cc', '#include "lib/model/model.h"\n#include "lib/base/base.h"\n')
    t.target('base', 'library', 'lib/base', ['base.cc'])
    t.target('model', 'library', 'lib/model', ['model.cc'], ['base', 'Threads::Threads'])
    t.target('model_testing', 'testing', 'lib/model', ['model_testing.cc'], ['model'])
    t.target('model_test', 'test', 'lib/model', ['model_test.cc'], ['model', 'model_testing'])
    t.target('app', 'library', 'app', ['app.cc'], ['model'])
    return t


class IncludeCheckTest(unittest.TestCase):
    def tree(self):
        t = layered()
        self.addCleanup(t.tmp.cleanup)
        return t
    def test_layered_tree_passes(self):
        r = self.tree().run()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_header_of_a_library_not_linked_fails(self):
        t = self.tree()
        # The lower layer reaches up: base does not link model.
        t.file('lib/base/base.cc', '#include "lib/base/base.h"\n#include "lib/model/model.h"\n')
        r = t.run()
        self.assertEqual(r.returncode, 1)
        self.assertIn('lib/base/base.cc: includes "lib/model/model.h" of model, which base does not link', r.stdout)

    def test_header_reaching_up_fails_too(self):
        t = self.tree()
        t.file('lib/base/base.h', '#pragma once\n#include "app/app.h"\n')
        t.file('app/app.h', '#pragma once\n')
        r = t.run()
        self.assertEqual(r.returncode, 1)
        self.assertIn('lib/base/base.h: includes "app/app.h" of app, which base does not link', r.stdout)

    def test_test_support_of_another_library_needs_its_testing_library(self):
        t = self.tree()
        t.file('app/app_test.cc', '#include "lib/model/model_testing.h"\n')
        t.target('app_test', 'test', 'app', ['app_test.cc'], ['app'])
        r = t.run()
        self.assertEqual(r.returncode, 1)
        self.assertIn('of model_testing, which app_test does not link', r.stdout)

    def test_relative_include_and_foreign_source_fail(self):
        t = self.tree()
        t.file('lib/model/model.cc', '#include "model.h"\n')
        t.target('app_test', 'test', 'app', ['../lib/model/model_testing.cc'], ['app'])
        r = t.run()
        self.assertEqual(r.returncode, 1)
        self.assertIn('includes "model.h" relative to its folder', r.stdout)
        self.assertIn('source of app_test lies outside its folder app', r.stdout)

    def test_internal_header_of_another_folder_fails(self):
        t = self.tree()
        t.file('lib/model/model_internal.h', '#pragma once\n#include "lib/model/model.h"\n')
        t.file('lib/model/model.cc', '#include "lib/model/model.h"\n#include "lib/model/model_internal.h"\n')
        self.assertEqual(t.run().returncode, 0)
        # The app links model, but its private state is not its interface.
        t.file('app/app.cc', '#include "lib/model/model_internal.h"\n')
        r = t.run()
        self.assertEqual(r.returncode, 1)
        self.assertIn('app/app.cc: includes "lib/model/model_internal.h", an internal header of another folder',
                      r.stdout)

    def test_libraries_depending_on_each_other_fail(self):
        t = self.tree()
        t.target('base', 'library', 'lib/base', ['base.cc'], ['app'])
        r = t.run()
        self.assertEqual(r.returncode, 1)
        self.assertIn('libraries depend on each other: app -> model -> base -> app', r.stdout)


if __name__ == '__main__':
    unittest.main()
