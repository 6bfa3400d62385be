"""The platform programs as outside callers use them: exit statuses of the
configuration tool stand-in, the arguments of make-sysroot.sh, and the
fields of wshost's access-log line."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, MAKE_SYSROOT, Host

ZORVRTCFG = os.path.join(BUILD_DIR, "bin", "zorvrtcfg")
LIB = os.path.join(BUILD_DIR, "lib")


class ConfigurationToolNames(unittest.TestCase):
    """A section or token the INI file cannot hold is a bad argument (2),
    not a file that cannot be written (1); the file stays as it was."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zorv-rtcfg-names-")
        self.addCleanup(shutil.rmtree, self.root, True)
        os.makedirs(os.path.join(self.root, "etc/pellar"))
        self.ini = os.path.join(self.root, "etc/pellar/zorvrt.ini")
        with open(self.ini, "w") as f:
            f.write('[KELRT]\nKeep = "me"\n')

    def run_tool(self, setting):
        env = dict(os.environ, ZORVSYSROOT=self.root)
        return subprocess.run([ZORVRTCFG, "--set", setting], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_names_the_file_cannot_hold(self):
        cases = [
            ("']' in the section", "section=a]b,token=t,value=v"),
            ("'=' in the token", "section=a,token=t=u,value=v"),
            ("token starts a comment", "section=a,token=;t,value=v"),
            ("token starts a section", "section=a,token=[t,value=v"),
            ("blank token", "section=a,token= ,value=v"),
            ("blank section", "section= ,token=t,value=v"),
            ("line end in the token", "section=a,token=t\nu,value=v"),
            ("line end in the section", "section=a\rb,token=t,value=v"),
        ]
        for why, setting in cases:
            with self.subTest(why):
                done = self.run_tool(setting)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(b"usage: zorvrtcfg", done.stderr)
                with open(self.ini) as f:
                    self.assertEqual(f.read(), '[KELRT]\nKeep = "me"\n')

    def test_unusual_but_storable_names_still_work(self):
        done = self.run_tool("section=a b,token=t.u-v,value=x=y")
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.ini) as f:
            self.assertIn('[a b]\nt.u-v = "x=y"\n', f.read())


class MakeSysrootArguments(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zorv-mksr-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def run_script(self, *args):
        return subprocess.run([MAKE_SYSROOT] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)

    def test_refusals_leave_nothing_behind(self):
        existing = os.path.join(self.tmp, "existing")
        os.mkdir(existing)
        with open(os.path.join(existing, "mine"), "w") as f:
            f.write("keep")
        fresh = os.path.join(self.tmp, "fresh")
        cases = [
            ("no DIR", [], 2),
            ("two DIRs", [fresh, fresh + "2", "--build", BUILD_DIR], 2),
            ("unknown option", [fresh, "--force"], 2),
            ("--build without a value", [fresh, "--build"], 2),
            ("DIR exists", [existing, "--build", BUILD_DIR], 1),
            ("build directory missing", [fresh, "--build", os.path.join(self.tmp, "nobuild")], 1),
            ("install directory missing",
             [fresh, "--install", os.path.join(self.tmp, "noinstall")], 1),
            ("--build and --install", [fresh, "--build", BUILD_DIR, "--install", self.tmp], 2),
            ("--install without a value", [fresh, "--install"], 2),
            ("password file missing",
             [fresh, "--build", BUILD_DIR, "--admin-password-file", os.path.join(self.tmp, "nope")],
             1),
        ]
        for why, args, code in cases:
            with self.subTest(why):
                done = self.run_script(*args)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertFalse(os.path.exists(fresh))
                self.assertEqual(os.listdir(existing), ["mine"])
                self.assertNotIn("admin password", done.stdout)

    def test_failing_fragment_removes_the_half_made_root(self):
        empty_password = os.path.join(self.tmp, "empty.password")
        open(empty_password, "w").close()
        root = os.path.join(self.tmp, "root")
        done = self.run_script(root, "--build", BUILD_DIR, "--admin-password-file", empty_password)
        self.assertNotEqual(done.returncode, 0)
        self.assertFalse(os.path.exists(root))


class AccessLog(unittest.TestCase):
    def test_one_line_per_request_with_its_fields(self):
        args = ["--service", "Test=" + os.path.join(LIB, "libws_testplugin.so")]
        with Host(args=args) as h:
            replies = [
                ("GET", "/Test/Echo?Text=abc"),
                ("POST", "/Test/Body"),
                ("GET", "/Nope/Echo"),
                ("GET", "/login"),
            ]
            sizes = []
            for method, path in replies:
                status, headers, body = h.request(
                    method, path, body=b"12345" if method == "POST" else None)
                reason = headers.get("reason-phrase")
                sizes.append((method, path.split("?")[0], status, "admin",
                              '"%s"' % reason if reason else "-", len(body)))
            log = h.log()
        line = re.compile(
            r'^access: (\S+) (\S+) (\d{3}) (\S+) (-|"[^"]*") (\d+) (\d+(?:\.\d+)?)ms$', re.M)
        logged = [(m.group(1), m.group(2), int(m.group(3)), m.group(4), m.group(5),
                   int(m.group(6))) for m in line.finditer(log)]
        self.assertEqual(logged, sizes)
        self.assertNotIn("Text=abc", log)


if __name__ == "__main__":
    unittest.main()
