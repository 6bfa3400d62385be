"""The authentication part of a system root made by make-sysroot.sh: the
library and its data directory, and the admin user with the given or a
generated password. Hashes are checked with Python's own PBKDF2, written here
from the stored form name = "$1$<salt>$<hash>"."""

import base64
import filecmp
import hashlib
import os
import re
import shutil
import stat
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, MAKE_SYSROOT

AUTH_DIR = os.path.join("usr", "local", "pellar", "share", "ZorvAuth")
ENTRY = re.compile(r'^([^ =]+) = "\$1\$([A-Za-z0-9+/=]+)\$([A-Za-z0-9+/=]+)"$')


def read_users(root):
    users = {}
    with open(os.path.join(root, AUTH_DIR, "data", "users.ini")) as f:
        for line in f.read().splitlines():
            m = ENTRY.match(line)
            if not m:
                raise AssertionError("unexpected users.ini line %r" % line)
            users[m.group(1)] = (base64.b64decode(m.group(2), validate=True),
                                 base64.b64decode(m.group(3), validate=True))
    return users


def matches(entry, password):
    salt, digest = entry
    return (len(salt) == 16 and
            hashlib.pbkdf2_hmac("sha256", password.encode(), salt, 10000, 32) == digest)


class AuthSysrootTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="zorv-auth-root-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def make(self, name, password_file=None):
        root = os.path.join(self.tmp, name)
        cmd = [MAKE_SYSROOT, root, "--build", BUILD_DIR]
        if password_file:
            cmd += ["--admin-password-file", password_file]
        done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        return root, done.stdout + done.stderr

    def test_admin_from_password_file(self):
        pw_file = os.path.join(self.tmp, "pw")
        with open(pw_file, "w") as f:
            f.write("Given pw 1\nsecond line is not part of it\n")
        root, output = self.make("root", pw_file)

        users = read_users(root)
        self.assertEqual(list(users), ["admin"])
        self.assertTrue(matches(users["admin"], "Given pw 1"))
        self.assertNotIn("Given pw 1", output)

        auth = os.path.join(root, AUTH_DIR)
        self.assertTrue(filecmp.cmp(os.path.join(auth, "libzorvauth.so"),
                                    os.path.join(BUILD_DIR, "lib", "libzorvauth.so"),
                                    shallow=False))
        for name in ("users.ini", "groups.ini", "permissions.ini"):
            with self.subTest(file=name):
                mode = os.stat(os.path.join(auth, "data", name)).st_mode
                self.assertEqual(stat.S_IMODE(mode), 0o600)

    def test_generated_password_is_printed_once_and_differs_per_root(self):
        passwords = []
        for name in ("a", "b"):
            root, output = self.make(name)
            found = re.findall(r"admin password: (\S+)", output)
            self.assertEqual(len(found), 1, output)
            self.assertEqual(output.count(found[0]), 1)
            self.assertTrue(matches(read_users(root)["admin"], found[0]))
            passwords.append(found[0])
        self.assertNotEqual(passwords[0], passwords[1])
        salts = [read_users(os.path.join(self.tmp, n))["admin"][0] for n in ("a", "b")]
        self.assertNotEqual(salts[0], salts[1])

    def test_user_tool_edits_the_installed_table(self):
        root, _ = self.make("root")
        tool = os.path.join(BUILD_DIR, "bin", "zorvauth-user")
        env = dict(os.environ, ZORVSYSROOT=root)
        done = subprocess.run([tool, "add", "ops"], input="ops pw\n", env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)
        listed = subprocess.run([tool, "list"], env=env, stdout=subprocess.PIPE, text=True)
        self.assertEqual(listed.stdout, "admin\nops\n")
        self.assertTrue(matches(read_users(root)["ops"], "ops pw"))


if __name__ == "__main__":
    unittest.main()
