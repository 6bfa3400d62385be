"""scripts/lib/mutate.py on a small tree: the check reports each stale mutant
by number and fails, the folder table groups as documented, and a run skips
stale mutants (no build for them) and fails past MAX_STALE."""

import contextlib
import io
import os
import sys
import tempfile
import unittest
from unittest import mock

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZORV_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "scripts", "lib"))
import mutate  # noqa: E402


class Check(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zorv-mutate-test-")
        self.addCleanup(self.tmp.cleanup)
        os.makedirs(os.path.join(self.tmp.name, "ini"))
        with open(os.path.join(self.tmp.name, "ini", "a.cpp"), "w") as f:
            f.write("if (a < b) x();\nif (c) y();\nif (c) y();\n")

    def check(self, mutants):
        out = io.StringIO()
        with mock.patch.object(mutate, "MUTANTS", mutants), contextlib.redirect_stdout(out):
            rc = mutate.check(self.tmp.name)
        return rc, out.getvalue()

    def test_every_mutant_applies(self):
        rc, out = self.check([("ini/a.cpp", "a < b", "a <= b", ("t",))])
        self.assertEqual(rc, 0, out)
        self.assertIn("1 mutants, 0 stale", out)

    def test_stale_mutants_are_named_by_number(self):
        rc, out = self.check([
            ("ini/a.cpp", "a < b", "a <= b", ("t",)),
            ("ini/a.cpp", "a > b", "a >= b", ("t",)),      # no longer in the file
            ("ini/a.cpp", "if (c) y();", "if (!c) y();", ("t",)),  # twice in it
            ("ini/gone.cpp", "x", "y", ("t",)),            # the file is gone
            ("ini/a.cpp", "a < b", "a < b", ("t",)),       # changes nothing
            ("ini/a.cpp", "a < b", "a <= b", ()),          # no test
        ])
        self.assertEqual(rc, 1)
        for number in (2, 3, 4, 5, 6):
            self.assertIn("mutant %d is stale" % number, out)
        self.assertNotIn("mutant 1 ", out)
        self.assertIn("6 mutants, 5 stale", out)

    def test_folders(self):
        cases = [("ini/a.cpp", "ini"), ("platform/runtime/A.cpp", "platform/runtime"),
                 ("clients/wsadmin/W.cpp", "clients/wsadmin"),
                 ("ansible/ansible_collections/x/y.py", "ansible"), ("zorv/qor/S.cpp", "zorv")]
        for name, folder in cases:
            self.assertEqual(mutate.folder(name), folder)

    def test_a_run_skips_stale_mutants_and_fails_past_the_limit(self):
        stale = [("ini/a.cpp", "not there %d" % i, "x", ("t",)) for i in range(mutate.MAX_STALE + 1)]
        built = []

        def fake_run(cmd, cwd=None, timeout=None):
            built.append(cmd)
            return mock.Mock(returncode=0, stdout=b"")

        out = io.StringIO()
        work = os.path.join(self.tmp.name, "work")
        with mock.patch.object(mutate, "MUTANTS", stale), \
                mock.patch.object(mutate, "copy_tree", lambda source, src: self.copy(src)), \
                mock.patch.object(mutate, "run", fake_run), \
                mock.patch.object(mutate, "passes", lambda build, test: True), \
                mock.patch.object(sys, "argv", ["mutate.py", work]), \
                contextlib.redirect_stdout(out):
            with self.assertRaises(SystemExit) as failed:
                mutate.main()
        self.assertIn("mutants are stale", str(failed.exception.code))
        self.assertIn("stale (skipped): 1 2 3 4", out.getvalue())
        self.assertIn("stale %d" % (mutate.MAX_STALE + 1), out.getvalue())
        # Only the configure and the first build of the unmodified tree ran.
        self.assertEqual(len(built), 2)

    def copy(self, src):
        os.makedirs(os.path.join(src, "ini"), exist_ok=True)
        with open(os.path.join(self.tmp.name, "ini", "a.cpp")) as f, \
                open(os.path.join(src, "ini", "a.cpp"), "w") as g:
            g.write(f.read())


if __name__ == "__main__":
    unittest.main()
