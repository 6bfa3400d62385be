"""The Debian package of this build (cpack -G DEB) installs into a fresh
root with dpkg --root and wshost starts and answers from it; its systemd
unit keeps the host to its data directories without privileges."""

import os
import shutil
import subprocess
import tempfile
import unittest

from harness import BUILD_DIR, EMULATOR, Host


def run(cmd, **kwargs):
    done = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          **kwargs)
    if done.returncode != 0:
        raise AssertionError("%s failed (%d):\n%s" % (cmd[0], done.returncode, done.stdout))
    return done.stdout


@unittest.skipIf(EMULATOR, "a cross build's package is for another architecture")
class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="zorv-deb-")
        try:
            out = os.path.join(cls.tmp, "out")
            run(["cpack", "-G", "DEB", "-B", out,
                 "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake")])
            debs = [f for f in os.listdir(out) if f.endswith(".deb")]
            if len(debs) != 1:
                raise AssertionError("expected one package, got %r" % debs)
            cls.deb = os.path.join(out, debs[0])
            # A root that holds nothing but dpkg's empty database.
            cls.root = os.path.join(cls.tmp, "root")
            admin = os.path.join(cls.root, "var/lib/dpkg")
            for d in ("info", "updates", "triggers"):
                os.makedirs(os.path.join(admin, d))
            open(os.path.join(admin, "status"), "w").close()
            # The libraries it depends on are this machine's (the root has
            # none); the maintainer script runs outside the root, with
            # DPKG_ROOT telling it where the root is.
            force = ["--force-depends", "--force-script-chrootless"]
            if os.geteuid() != 0:
                force.append("--force-not-root")
            run(["dpkg", "--root=" + cls.root, "--log=/dev/null"] + force + ["-i", cls.deb])
        except BaseException:
            shutil.rmtree(cls.tmp, True)
            raise

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, True)

    def test_dpkg_knows_it_installed(self):
        status = run(["dpkg-query", "--root=" + self.root, "-W", "-f=${Status} ${Architecture}",
                      "ws-sysadmin"])
        arch = run(["dpkg", "--print-architecture"]).strip()
        self.assertEqual(status, "install ok installed " + arch)

    def test_lintian_finds_no_error(self):
        # lintian leaves scratch files (mldbm-elf-*) in its TMPDIR: the class's
        # folder, removed with it.
        scratch = os.path.join(self.tmp, "lintian")
        os.makedirs(scratch, exist_ok=True)
        done = subprocess.run(["lintian", "--fail-on", "error", self.deb], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True,
                              env=dict(os.environ, TMPDIR=scratch))
        self.assertEqual(done.returncode, 0, done.stdout)

    def test_holds_the_parts(self):
        for path in ("usr/bin/wshost", "usr/bin/wsadmin", "usr/lib/libws_sysadmin.so",
                     "usr/lib/libws_sysadmin.service", "usr/lib/systemd/system/wshost.service",
                     "usr/share/man/man1/wsadmin.1.gz",
                     "usr/share/bash-completion/completions/wsadmin",
                     "usr/share/ansible/collections/ansible_collections/sysadmin/controller/galaxy.yml",
                     "usr/share/doc/ws-sysadmin/copyright"):
            with self.subTest(path=path):
                self.assertTrue(os.path.isfile(os.path.join(self.root, path)))

    def test_unit_confines_the_host(self):
        with open(os.path.join(self.root, "usr/lib/systemd/system/wshost.service")) as f:
            lines = [line.strip() for line in f if not line.startswith("#")]
        for wanted in ("User=wshost", "ProtectSystem=strict", "NoNewPrivileges=yes",
                       "CapabilityBoundingSet=", "ExecStart=/usr/bin/wshost --listen 127.0.0.1:8080"):
            with self.subTest(line=wanted):
                self.assertIn(wanted, lines)
        paths = [line for line in lines if line.startswith("ReadWritePaths=")]
        self.assertEqual(len(paths), 1)
        self.assertIn("-/var/local/pellar", paths[0].split("=", 1)[1].split())

    def test_installed_host_serves(self):
        with Host(install_dir=os.path.join(self.root, "usr")) as h:
            status, _, body = h.request("GET", "/SysAdmin/GetServerTime")
            self.assertEqual(status, 200, body)
            self.assertIn(b"ServerTime", body)


if __name__ == "__main__":
    unittest.main()
