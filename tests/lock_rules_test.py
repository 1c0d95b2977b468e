"""The lock rules written with server/base/ThreadSafety.h fail a clang build when broken: a guarded
field touched without its mutex, and two mutexes taken against their stated order. Compiled with the
flags the build gives clang (this program's arguments), so that a rule whose check is not switched on
shows here rather than staying a comment. Skips where no clang is installed."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
FLAGS = sys.argv[1:]
CLANG = shutil.which("clang++")

HEADER = """
#include "server/base/ThreadSafety.h"
using namespace Vymora;
struct Pair {
    Mutex outer VY_ACQUIRED_BEFORE(inner);
    Mutex inner;
    int count VY_GUARDED_BY(inner) = 0;
"""
CASES = [
    ("both locks in order", "void f() { MutexLock a(outer); MutexLock b(inner); ++count; }", True),
    ("the guarded field without its lock", "void f() { MutexLock a(outer); ++count; }", False),
    ("the locks against their order", "void f() { MutexLock b(inner); MutexLock a(outer); ++count; }", False),
]


@unittest.skipUnless(CLANG, "no clang++ here: the lock rules are read by clang alone")
class LockRules(unittest.TestCase):
    def compiles(self, body):
        with tempfile.TemporaryDirectory() as folder:
            source = os.path.join(folder, "rules.cpp")
            with open(source, "w", encoding="utf-8") as out:
                out.write(HEADER + "    " + body + "\n};\n")
            run = subprocess.run([CLANG, "-std=c++17", "-fsyntax-only", "-I", ROOT, *FLAGS, source],
                                 capture_output=True, text=True)
            return run.returncode == 0, run.stderr

    def test_each_rule_is_enforced(self):
        for name, body, accepted in CASES:
            with self.subTest(name):
                ok, errors = self.compiles(body)
                self.assertEqual(ok, accepted, errors)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
