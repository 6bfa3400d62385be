"""The browser console in headless Chromium, driven by playwright-core
(tests/console/console.test.mjs) against a wshost on a fresh system root.
Screenshots of every view go to <build>/console-shots/."""

import os
import shutil
import subprocess
import unittest

from harness import BUILD_DIR, SOURCE_DIR, Host

CONSOLE_TESTS = os.path.join(SOURCE_DIR, "tests", "console")
SKIPPED = 77


class Console(unittest.TestCase):
    def test_console_in_chromium(self):
        node = shutil.which("node")
        self.assertIsNotNone(node, "node is missing: run scripts/setup-deps.sh")
        self.assertTrue(
            os.path.isdir(os.path.join(CONSOLE_TESTS, "node_modules", "playwright-core")),
            "playwright-core is missing: run npm ci in tests/console (scripts/test.sh does)")
        with Host() as h:
            env = dict(os.environ,
                       CONSOLE_URL=h.url,
                       CONSOLE_USER=h.user,
                       CONSOLE_PASSWORD_FILE=os.path.join(h.tmp, "admin.password"),
                       CONSOLE_SYSROOT=h.root,
                       CONSOLE_SHOTS=os.path.join(BUILD_DIR, "console-shots"))
            done = subprocess.run(
                [node, "--test", "--test-reporter=spec", "--test-concurrency=1",
                 "console.test.mjs"],
                cwd=CONSOLE_TESTS, env=env, stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=600)
            out = done.stdout.decode(errors="replace")
            if done.returncode == SKIPPED or "\nSKIP: " in "\n" + out and done.returncode != 0:
                self.skipTest(out.strip().splitlines()[-1])
            self.assertEqual(done.returncode, 0, out + "\n--- wshost log ---\n" + h.log())


if __name__ == "__main__":
    unittest.main()
