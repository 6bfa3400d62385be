"""`cmake --install` of this build into a fresh prefix holds the whole
product: a system root laid out from it and wshost started from it answer
as the build does."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, SOURCE_DIR, Host

# What the install tree holds, relative to its prefix.
INSTALLED = [
    "bin/wshost",
    "bin/zorvauth-user",
    "bin/zorvrtcfg",
    "bin/wsadmin",
    "lib/libws_sysadmin.so",
    "lib/libws_sysadmin.service",
    "lib/libws_runtime.so.13",
    "lib/libmod_zorvws.so.1",
    "lib/libzorvauth.so",
    "share/doc/SysAdmin/README.md",
    "share/doc/SysAdmin/docs/http-api.md",
    "share/doc/SysAdmin/docs/wsadmin.md",
    "share/sysadmin/console/index.html",
    "share/sysadmin/console/js/app.js",
    "share/man/man1/wsadmin.1",
    "share/bash-completion/completions/wsadmin",
]


class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.prefix = tempfile.mkdtemp(prefix="zorv-install-")
        done = subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            shutil.rmtree(cls.prefix, True)
            raise AssertionError("cmake --install failed:\n" + done.stdout)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, True)

    def test_holds_the_product_and_nothing_of_the_tests(self):
        for rel in INSTALLED:
            with self.subTest(rel):
                self.assertTrue(os.path.isfile(os.path.join(self.prefix, rel)))
        for top, _, files in os.walk(self.prefix):
            for name in files:
                with self.subTest(name):
                    self.assertNotIn("test", name)

    def test_holds_every_file_of_the_console(self):
        # The console's install list is explicit: a module left out of it
        # would leave the page without a view.
        def files(top, skip=()):
            found = set()
            for folder, _, names in os.walk(top):
                for name in names:
                    rel = os.path.relpath(os.path.join(folder, name), top)
                    if rel not in skip:
                        found.add(rel)
            return found
        source = files(os.path.join(SOURCE_DIR, "platform", "console"), skip=("CMakeLists.txt",))
        self.assertIn(os.path.join("js", "views", "services.js"), source)
        self.assertEqual(files(os.path.join(self.prefix, "share", "sysadmin", "console")), source)

    def test_the_readmes_links_into_docs_resolve_beside_it(self):
        doc = os.path.join(self.prefix, "share", "doc", "SysAdmin")
        with open(os.path.join(doc, "README.md"), encoding="utf-8") as f:
            links = set(re.findall(r"\]\((docs/[^)#\s]+)", f.read()))
        self.assertTrue(links)
        for link in sorted(links):
            with self.subTest(link):
                self.assertTrue(os.path.isfile(os.path.join(doc, link)))

    def test_host_from_the_install_tree_serves_the_plugin(self):
        with Host(install_dir=self.prefix) as h:
            status, _, body = h.request("GET", "/SysAdmin/GetServerTime")
            self.assertEqual(status, 200, body)
            self.assertIn("ServerTime", json.loads(body))
            # The admin user was added by the installed zorvauth-user.
            status, _, _ = h.request("GET", "/SysAdmin/GetServerTime", auth=("admin", "wrong"))
            self.assertEqual(status, 401)


if __name__ == "__main__":
    unittest.main()
