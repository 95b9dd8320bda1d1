#!/usr/bin/python3
"""Self-test of scripts/check-layering on small made-up trees.

Each case builds a tree of three libraries and a test program in a temporary
folder, writes the dependency graph the build would write, and runs the
check: the clean tree passes, and each kind of stray include fails with a
line naming the file, the include and the target that lacks the dependency.

    base  <-PUBLIC-  mid  <-PRIVATE-  top  <-  top_test
     ^                |                |
     |                +-PRIVATE-> secret +-PUBLIC-> iface (header-only)
     +-- tool_main (a program with its own header)
"""

import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layering")

GRAPH = """\
# made-up graph
root\t.
build\tbuild
target\tlib_base\tSTATIC_LIBRARY\tbase
source\tlib_base\tbase.cc
target\tlib_secret\tSTATIC_LIBRARY\tsecret
source\tlib_secret\tsecret.cc
target\tlib_mid\tSTATIC_LIBRARY\tmid
source\tlib_mid\tmid.cc
link\tlib_mid\tlib_base\tPUBLIC
link\tlib_mid\tlib_secret\tPRIVATE
link\tlib_mid\tOutside::lib\tPUBLIC
target\tlib_iface\tINTERFACE_LIBRARY\ttop
source\tlib_iface\tiface.h
link\tlib_iface\tlib_base\tPUBLIC
target\tlib_top\tSTATIC_LIBRARY\ttop
source\tlib_top\ttop.cc
link\tlib_top\tlib_mid\tPRIVATE
link\tlib_top\tlib_iface\tPUBLIC
target\ttop_test\tEXECUTABLE\ttop
source\ttop_test\ttop_test.cc
link\ttop_test\tlib_top\tPRIVATE
link\ttop_test\tlib_mid\tPRIVATE
target\ttool_main\tEXECUTABLE\ttool
source\ttool_main\tmain.cc
link\ttool_main\tlib_base\tPRIVATE
"""

FILES = {
    "base/base.h": "#pragma once\n",
    "base/base.cc": '#include "base/base.h"\n',
    "secret/secret.h": "#pragma once\n",
    "secret/secret.cc": '#include "secret/secret.h"\n',
    # mid's header exposes base (PUBLIC); its .cc uses secret (PRIVATE).
    "mid/mid.h": '#pragma once\n#include "base/base.h"\n#include <vector>\n',
    "mid/mid.cc": '#include "mid/mid.h"\n#include "secret/secret.h"\n#include "not/ours.h"\n',
    # An interface header in top's folder, owned by lib_iface.
    "top/iface.h": '#pragma once\n#include "base/base.h"\n',
    # top reaches base through mid's PUBLIC dependency.
    "top/top.h": '#pragma once\n#include "top/iface.h"\n',
    "top/top.cc": '#include "top/top.h"\n#include "mid/mid.h"\n#include "base/base.h"\n',
    "top/top_test.cc": '#include "top/top.h"\n#include "mid/mid.h"\n',
    # A program's own header, held to the links of the program including it.
    "tool/helper.h": '#pragma once\n#include "base/base.h"\n',
    "tool/main.cc": '#include "tool/helper.h"\n',
    # Generated header in the build tree, owned by nobody listed: skipped.
    "build/gen/gen.h": "#pragma once\n",
    # A folder no target builds is not checked.
    "loose/loose.cc": '#include "secret/secret.h"\n',
}


class CheckLayeringTest(unittest.TestCase):
    def setUp(self):
        self.fresh_tree()

    def tearDown(self):
        self.tmp.cleanup()

    def fresh_tree(self):
        if getattr(self, "tmp", None):
            self.tmp.cleanup()
        self.tmp = tempfile.TemporaryDirectory()
        self.root = self.tmp.name
        for name, text in FILES.items():
            self.write(name, text)
        self.write("graph.tsv", GRAPH)
        # The build tree is recognised by its cache, as a real one is.
        self.write("build/CMakeCache.txt", "")

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def append(self, name, text):
        with open(os.path.join(self.root, name), "a", encoding="utf-8") as f:
            f.write(text)

    def run_check(self):
        return subprocess.run(
            [sys.executable, SCRIPT, "--graph", os.path.join(self.root, "graph.tsv")],
            capture_output=True, text=True, check=False)

    def test_clean_tree_passes(self):
        r = self.run_check()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(r.stdout, "")

    def test_stray_includes_fail(self):
        cases = [
            # (file, stray include, text expected in the report)
            ("base/base.cc", '#include "mid/mid.h"\n',
             'base/base.cc:2: includes "mid/mid.h" of lib_mid, which lib_base does not reach'),
            # PRIVATE dependencies do not pass on to users.
            ("top/top.cc", '#include "secret/secret.h"\n',
             'top/top.cc:4: includes "secret/secret.h" of lib_secret, which lib_top'),
            # A header sees only PUBLIC dependencies, even of its own target.
            ("mid/mid.h", '#include "secret/secret.h"\n',
             'mid/mid.h:4: includes "secret/secret.h" of lib_secret, which lib_mid does not '
             "reach through its headers' PUBLIC dependencies"),
            # top depends on mid PRIVATE: top's header may not include it.
            ("top/top.h", '#include "mid/mid.h"\n',
             'top/top.h:3: includes "mid/mid.h" of lib_mid, which lib_top'),
            # Programs are held to their links too.
            ("top/top_test.cc", '#include "secret/secret.h"\n',
             'top/top_test.cc:3: includes "secret/secret.h" of lib_secret, which top_test'),
            ("tool/helper.h", '#include "secret/secret.h"\n',
             'tool/helper.h:3: includes "secret/secret.h" of lib_secret, which tool_main'),
            # An interface header holds to its own target's dependencies.
            ("top/iface.h", '#include "mid/mid.h"\n',
             'top/iface.h:3: includes "mid/mid.h" of lib_mid, which lib_iface'),
        ]
        for file, include, want in cases:
            with self.subTest(file=file, include=include):
                self.fresh_tree()
                self.append(file, include)
                r = self.run_check()
                self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
                self.assertIn(want, r.stdout)
                self.assertEqual(len(r.stdout.splitlines()), 1, r.stdout)

    def test_include_spellings(self):
        # "# include" with spaces is still an include; a relative spelling
        # resolves beside the including file, as the compiler does it.
        self.append("base/base.cc", '#  include "../secret/secret.h"\n')
        r = self.run_check()
        self.assertEqual(r.returncode, 1)
        self.assertIn("of lib_secret, which lib_base", r.stdout)

    def test_missing_graph_is_a_usage_error(self):
        r = subprocess.run([sys.executable, SCRIPT, "--graph", os.path.join(self.root, "none")],
                           capture_output=True, text=True, check=False)
        self.assertEqual(r.returncode, 2)
        self.assertIn("not found", r.stderr)

    def test_suggest_lists_what_includes_call_for(self):
        r = subprocess.run(
            [sys.executable, SCRIPT, "--suggest", "--graph", os.path.join(self.root, "graph.tsv")],
            capture_output=True, text=True, check=False)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("lib_mid\n  PUBLIC  lib_base\n  PRIVATE lib_secret\n", r.stdout)
        self.assertIn("  unused  Outside::lib\n", r.stdout)


if __name__ == "__main__":
    unittest.main()
