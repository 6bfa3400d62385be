"""wsadmin against wshost on temporary system roots: every command with its
text and --json output, the exit codes, the edits of the configuration, and
certificate backups (bundle password, password change, a second root)."""

import json
import re
import os
import pty
import ssl
import tempfile
import shutil
import stat
import subprocess
import threading
import unittest
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import harness
from harness import BUILD_DIR, SOURCE_DIR, Host

WSADMIN = os.path.join(BUILD_DIR, "bin", "wsadmin")
USER_TOOL = os.path.join(BUILD_DIR, "bin", "zorvauth-user")
STORE = os.path.join("var", "local", "pellar", "certstore", "server_certs")
AUTH_DATA = os.path.join("usr", "local", "pellar", "share", "ZorvAuth", "data")
RTCFG = os.path.join("usr", "local", "pellar", "bin", "zorvrtcfg")
TIMEOUT = 120


def write_private(path, text):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(fd, "w") as f:
        f.write(text + "\n")


class Admin:
    """Runs wsadmin against one host with the admin's password in a file."""

    def __init__(self, h, password=None, name="wsadmin.password"):
        self.h = h
        self.password_file = os.path.join(h.tmp, name)
        write_private(self.password_file, password or h.password)

    def run(self, *args, password_file=None, url=None, stdin=None):
        cmd = [WSADMIN, "--url", url or self.h.url,
               "--password-file", password_file or self.password_file] + list(args)
        done = subprocess.run(cmd, stdin=subprocess.DEVNULL if stdin is None else None,
                              input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=TIMEOUT, env=self.env())
        return done.returncode, done.stdout.decode(), done.stderr.decode()

    def env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith("WSADMIN_")}
        # No profile of the person running the tests.
        env["XDG_CONFIG_HOME"] = os.path.join(self.h.tmp, "no-profiles")
        return env

    def ok(self, *args, **kw):
        code, out, err = self.run(*args, **kw)
        if code != 0:
            raise AssertionError("wsadmin %s: exit %d\n%s" % (" ".join(args), code, err))
        return out

    def json(self, *args, **kw):
        return json.loads(self.ok("--json", *args, **kw))


def change_password(h, new_password):
    done = subprocess.run([USER_TOOL, "--data", os.path.join(h.root, AUTH_DATA), "passwd", h.user],
                          input=(new_password + "\n").encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=TIMEOUT)
    assert done.returncode == 0, done.stdout


class ReadOnlyCommandsTest(unittest.TestCase):
    def test_each_command_in_text_and_json(self):
        with Host() as h:
            a = Admin(h)
            self.assertEqual(a.ok("login").split(), ["user", h.user, "salt",
                                                     a.json("login")["salt"]])
            self.assertEqual(a.json("login")["user"], h.user)

            t = a.json("time")
            self.assertLessEqual(abs(t["offset"]), 5)
            self.assertEqual(t["server_time"] - t["local_time"], t["offset"])
            self.assertIn("offset", a.ok("time"))

            self.assertEqual(a.json("servers")[0], {"name": "System", "running": True,
                                                    "recorded": None, "switchable": False})
            self.assertEqual(a.ok("servers").splitlines()[0].split(),
                             ["NAME", "RUNNING", "RECORDED", "SETTING", "SWITCHABLE"])

            services = a.json("services")
            self.assertEqual(a.json("services", "list"), services)
            names = [s["name"] for s in services]
            self.assertIn("DataLogger", names)
            self.assertIn("DataLogger", a.ok("services"))
            for command, key in (("status", "status"), ("pid", "pid"), ("vhosts", "vhosts"),
                                 ("routes", "routes")):
                with self.subTest(command=command):
                    reply = a.json("services", command, "DataLogger")
                    self.assertEqual(reply["name"], "DataLogger")
                    self.assertEqual(a.ok("services", command, "DataLogger").strip(),
                                     reply[key])
            self.assertEqual(a.json("services", "status", "DataLogger")["status"], "Running")

            self.assertIn(a.json("ssl-installed")["installed"], (True, False))
            self.assertIn(a.ok("ssl-installed").strip(), ("installed", "not installed"))

            xml = a.ok("config", "get", "System")
            self.assertIn("<WebServerConfig>", xml)
            self.assertEqual(a.json("config", "get", "System"), a.json("vhost", "list", "System"))
            out = os.path.join(h.tmp, "system.xml")
            a.ok("config", "get", "System", "-o", out)
            with open(out) as f:
                self.assertEqual(f.read(), xml)

            hosts = a.json("vhost", "list", "System")
            self.assertEqual(hosts["listener"], {"port": 80, "enabled": True})
            self.assertIn("maintenance", [x["name"] for x in hosts["hosts"]])
            self.assertIn("listener: port 80, enabled", a.ok("vhost", "list", "System"))

    def test_help_on_every_command(self):
        for args in (["--help"], ["vhost", "add", "--help"], ["certs", "backup", "--help"],
                     ["services", "pause", "--help"], ["listener", "set", "--help"]):
            with self.subTest(args=args):
                done = subprocess.run([WSADMIN] + args, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, timeout=TIMEOUT)
                self.assertEqual(done.returncode, 0)
                self.assertIn(b"Usage:", done.stdout)


class ExitCodesTest(unittest.TestCase):
    def test_each_exit_code(self):
        with Host() as h:
            a = Admin(h)
            self.assertEqual(a.run("time")[0], 0)
            # 1: the controller refused (status and reason on stderr).
            code, _, err = a.run("enable", "System")
            self.assertEqual(code, 1)
            self.assertIn("System cannot be enabled or disabled: it always runs", err)
            # A web server name the controller does not list, also where the
            # controller itself would answer success.
            for args in (["config", "get", "Sytem"], ["enable", "Sytem"],
                         ["vhost", "add", "Sytem", "x", "--port", "9000"]):
                with self.subTest(args=args):
                    code, _, err = a.run(*args)
                    self.assertEqual(code, 1)
                    self.assertIn("there is no web server Sytem (the controller has System", err)
            for args in (["services", "status", "NoSuchService"],
                         ["services", "pause", "NoSuchService"]):
                with self.subTest(args=args):
                    code, _, err = a.run(*args)
                    self.assertEqual(code, 1)
                    self.assertIn("404 Service not found: NoSuchService", err)
            # 2: usage.
            for args in (["bogus"], ["vhost", "add", "System", "x"], ["services", "pause"],
                         ["apikey", "set", "two:fields"], ["--anonymous", "apikey", "get"]):
                with self.subTest(args=args):
                    self.assertEqual(a.run(*args)[0], 2)
            missing = os.path.join(h.tmp, "no-such-file")
            self.assertEqual(a.run("time", password_file=missing)[0], 2)
            # 3: cannot connect.
            with harness.refusing_port() as port:
                stopped = subprocess.run([WSADMIN, "--url", "http://127.0.0.1:%d" % port,
                                          "--anonymous", "time"], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE, timeout=TIMEOUT)
            self.assertEqual(stopped.returncode, 3, stopped.stderr)
            self.assertEqual(a.run("--url", "ftp://127.0.0.1/", "time")[0], 2)
            # 4: authentication failed.
            wrong = os.path.join(h.tmp, "wrong.password")
            write_private(wrong, "not-the-password")
            code, _, err = a.run("time", password_file=wrong)
            self.assertEqual(code, 4)
            self.assertIn("401", err)
            code, _, err = a.run("--anonymous", "time")
            self.assertEqual(code, 4)


class ConfigEditTest(unittest.TestCase):
    def test_vhost_and_listener_edits(self):
        with Host() as h:
            a = Admin(h)
            out = a.ok("vhost", "add", "System", "shop", "--port", "8443", "--ssl",
                       "--cert", "/c/shop.cer", "--key", "/c/shop.key")
            self.assertEqual(out, "added host shop (0.0.0.0:8443, SSL)\n")
            xml = a.ok("config", "get", "System")
            self.assertIn('HostName="shop"', xml)
            self.assertIn('<Certificate Path="/c/shop.cer"/>', xml)

            changes = a.json("vhost", "set", "System", "shop", "--no-ssl", "--ip", "127.0.0.1")
            self.assertEqual(changes["changed"], [{"name": "shop", "fields": [
                "address 0.0.0.0 -> 127.0.0.1", "SSL on -> off"]}])

            refusals = [
                (["vhost", "add", "System", "shop", "--port", "9000"], "exists already"),
                (["vhost", "add", "System", "x", "--port", "8443"], "used by host shop"),
                (["vhost", "add", "System", "x", "--port", "0"], "outside 1-65535"),
                (["vhost", "add", "System", "x", "--port", "65536"], "outside 1-65535"),
                (["vhost", "add", "System", "x", "--port", "9000", "--ssl", "--cert", "/c"],
                 "both a certificate path"),
                (["vhost", "set", "System", "nope", "--port", "9000"], "no host nope"),
                (["vhost", "remove", "System", "nope"], "no host nope"),
                (["listener", "set", "System", "--port", "8443"], "used by host shop"),
            ]
            before = a.ok("config", "get", "System")
            for args, message in refusals:
                with self.subTest(args=args):
                    code, _, err = a.run(*args)
                    self.assertEqual(code, 2, "a local refusal")
                    self.assertIn(message, err)
            self.assertEqual(a.ok("config", "get", "System"), before)

            self.assertEqual(a.ok("listener", "set", "System", "--port", "8080", "--disabled"),
                             "listener: 80 enabled -> 8080 disabled\n")
            self.assertEqual(a.ok("vhost", "remove", "System", "shop"), "removed host shop\n")
            self.assertNotIn("shop", a.ok("config", "get", "System"))
            self.assertEqual(a.ok("--quiet", "vhost", "add", "System", "q", "--port", "9001"), "")

    def test_config_diff_and_set(self):
        with Host() as h:
            a = Admin(h)
            doc = os.path.join(h.tmp, "posted.xml")
            with open(doc, "w") as f:
                f.write('<WebServerConfig><VirtualHost HostName="maintenance" HostIP="127.0.0.1" '
                        'HostPort="8082"><SSL Enabled="false"></SSL></VirtualHost>'
                        '<VirtualHost HostName="api" HostIP="0.0.0.0" HostPort="9100"/>'
                        '</WebServerConfig>')
            expected = ("added host api (0.0.0.0:9100)\n"
                        "changed host maintenance: port 8081 -> 8082\n")
            before = a.ok("config", "get", "System")
            self.assertEqual(a.ok("config", "diff", "--merge", "System", doc), expected)
            self.assertEqual(a.ok("config", "get", "System"), before)
            diff = a.json("config", "diff", "--merge", "System", doc)
            self.assertEqual([x["name"] for x in diff["added"]], ["api"])
            self.assertEqual(a.ok("config", "merge", "System", doc), expected)
            self.assertEqual(a.ok("config", "diff", "--merge", "System", doc), "no changes\n")
            with open(doc, "rb") as f:
                self.assertEqual(a.ok("config", "merge", "System", "-", stdin=f.read()),
                                 "no changes\n")
            # set makes the configuration equal to the document: the hosts
            # it lacks go, after being named.
            others = [x["name"] for x in a.json("vhost", "list", "System")["hosts"]
                      if x["name"] not in ("maintenance", "api")]
            self.assertTrue(others)
            diff = a.json("config", "diff", "System", doc)
            self.assertEqual(sorted(diff["removed"]), sorted(others))
            out = a.ok("config", "set", "System", doc)
            for name in others:
                self.assertIn("removing host %s" % name, out)
                self.assertIn("removed host %s\n" % name, out)
            self.assertEqual(sorted(x["name"] for x in a.json("vhost", "list", "System")["hosts"]),
                             ["api", "maintenance"])
            self.assertEqual(a.ok("config", "diff", "System", doc), "no changes\n")
            broken = os.path.join(h.tmp, "broken.xml")
            with open(broken, "w") as f:
                f.write("<WebServerConfig><VirtualHost")
            code, _, err = a.run("config", "set", "System", broken)
            self.assertEqual(code, 2)
            self.assertIn("not well-formed", err)


class ServiceAndKeyCommandsTest(unittest.TestCase):
    def test_service_actions(self):
        with Host() as h:
            a = Admin(h)
            self.assertEqual(a.ok("services", "pause", "DataLogger"), "pause: DataLogger\n")
            self.assertEqual(a.json("services", "status", "DataLogger")["status"], "Paused")
            self.assertEqual(a.json("--yes", "services", "resume", "--all"),
                             {"action": "resume", "name": None})
            self.assertEqual(a.json("services", "status", "DataLogger")["status"], "Running")
            a.ok("services", "reset", "DataLogger")
            a.ok("--yes", "services", "pause", "--all")
            self.assertEqual({s["status"] for s in a.json("services")}, {"Paused"})
            a.ok("--yes", "services", "delete", "DataLogger")
            self.assertNotIn("DataLogger", [s["name"] for s in a.json("services")])

    def test_apikey_round_trip(self):
        with Host() as h:
            a = Admin(h)
            initial = a.ok("apikey", "get").strip()
            self.assertEqual(len(initial.split(":")), 3)
            self.assertEqual(a.ok("apikey", "set", "N1-first:N2-second:42"), "API key set\n")
            self.assertEqual(a.ok("apikey", "get"), "N1-first:N2-second:42\n")
            self.assertEqual(a.json("apikey", "get"), {"key": "N1-first:N2-second:42"})
            self.assertEqual(a.json("apikey", "set", "A:B:-7"), {"set": True})
            with open(os.path.join(h.root, "etc", "pellar", "ws_apikey")) as f:
                self.assertEqual(f.read().strip(), "A:B:-7")

    def test_enable_and_disable(self):
        with Host() as h:
            a = Admin(h)
            # The setting is recorded; the server runs when the runtime
            # applies it, which the reply says.
            self.assertEqual(a.ok("disable", "Application64"), "recorded: Application64 disabled\n")
            self.assertEqual(a.ok("enable", "Application64"),
                             "recorded: Application64 enabled\nApplication64 does not run yet: "
                             "the setting takes effect when the controller's runtime applies it\n")
            self.assertEqual(a.json("enable", "Application64"),
                             {"server": "Application64", "recorded": "enabled", "running": False})
            with open(os.path.join(h.root, "etc", "pellar", "zorvrt.ini")) as f:
                self.assertIn("True", f.read())


def store(root):
    return store_of(os.path.join(root, STORE))


def store_of(d):
    out = {}
    for name in sorted(os.listdir(d)):
        with open(os.path.join(d, name), "rb") as f:
            out[name] = f.read()
    return out


class CertificateBackupTest(unittest.TestCase):
    def test_backup_survives_a_password_change(self):
        with Host() as h:
            a = Admin(h)
            bundle_pw = os.path.join(h.tmp, "bundle.password")
            write_private(bundle_pw, "bundle-pw-" + h.password[-6:])
            backup = os.path.join(h.tmp, "store.bak")
            self.assertIn("wrote " + backup,
                          a.ok("certs", "backup", "-o", backup, "--bundle-password-file", bundle_pw))
            self.assertEqual(stat.S_IMODE(os.stat(backup).st_mode), 0o600)
            with open(backup, "rb") as f:
                self.assertTrue(f.read().startswith(
                    b"wsadmin-certificate-backup 1\nkey: bundle-password\nuser: admin\n"))
            original = store(h.root)
            for name in original:
                with open(os.path.join(h.root, STORE, name), "wb") as f:
                    f.write(b"damaged\n")

            new_password = "changed-" + h.password
            change_password(h, new_password)
            after = Admin(h, new_password, "changed.password")
            # A backup keyed by the old login cannot be restored; one keyed
            # by a bundle password can.
            self.assertEqual(a.run("time")[0], 4)
            code, _, err = after.run("--yes", "certs", "restore", backup,
                                     "--bundle-password-file", after.password_file)
            self.assertEqual(code, 2)
            self.assertIn("wrong password", err)
            self.assertIn("restored", after.ok("--yes", "certs", "restore", backup,
                                               "--bundle-password-file", bundle_pw))
            self.assertEqual(store(h.root), original)

    def test_login_key_backup(self):
        with Host() as h:
            a = Admin(h)
            backup = os.path.join(h.tmp, "login.bak")
            self.assertEqual(a.json("certs", "backup", "-o", backup, "--login-key", "--certs")
                             ["key"], "login-password")
            listing = a.json("certs", "inspect", backup)
            self.assertFalse(listing["auth_data"])
            self.assertEqual(sorted(f["name"] for f in listing["files"]), sorted(store(h.root)))
            self.assertIn("restored", a.ok("--yes", "certs", "restore", backup, "--certs"))
            # A bare body saved by another client (what GetZorvWebCer sent,
            # keyed by the login) is inspected and restored as well.
            status, _, body = h.request("POST", "/SysAdmin/GetZorvWebCer", body="options=1",
                                        headers={"Content-Type":
                                                 "application/x-www-form-urlencoded"})
            self.assertEqual(status, 200)
            bare = os.path.join(h.tmp, "bare.bundle")
            with open(bare, "wb") as f:
                f.write(body)
            # The restore above rewrote the files: their times may differ.
            self.assertEqual([(f["name"], f["sha256"]) for f in
                              a.json("certs", "inspect", bare)["files"]],
                             [(f["name"], f["sha256"]) for f in listing["files"]])
            self.assertIn("restored", a.ok("--yes", "certs", "restore", bare, "--certs"))
            self.assertEqual(a.run("--yes", "certs", "restore", bare, "--bundle-password-file",
                                   a.password_file)[0], 2)
            # After a password change the old login password still opens it.
            change_password(h, "changed-" + h.password)
            after = Admin(h, "changed-" + h.password, "changed.password")
            code, _, err = after.run("--yes", "certs", "restore", backup, "--certs")
            self.assertEqual(code, 2)
            self.assertIn("wrong password", err)
            self.assertIn("restored", after.ok("--yes", "certs", "restore", backup, "--certs",
                                               "--bundle-password-file", a.password_file))

    def test_backup_inspect_restore_into_a_second_root(self):
        with Host() as h:
            a = Admin(h)
            bundle_pw = os.path.join(h.tmp, "bundle.password")
            write_private(bundle_pw, "second-root-bundle")
            backup = os.path.join(h.tmp, "store.bak")
            a.ok("certs", "backup", "-o", backup, "--bundle-password-file", bundle_pw)
            original = store(h.root)
            with open(os.path.join(h.root, AUTH_DATA, "users.ini"), "rb") as f:
                users = f.read()

            # inspect needs no controller: the URL points nowhere.
            listing = json.loads(subprocess.run(
                [WSADMIN, "--url", "http://127.0.0.1:1", "--json", "certs", "inspect", backup,
                 "--bundle-password-file", bundle_pw], stdout=subprocess.PIPE,
                timeout=TIMEOUT, check=True).stdout)
            self.assertTrue(listing["auth_data"])
            self.assertEqual([f["name"] for f in listing["files"]],
                             sorted(original, key=lambda n: (not n.endswith(".key"), n)))
            text = a.ok("certs", "inspect", backup, "--bundle-password-file", bundle_pw)
            self.assertEqual(text.splitlines()[0].split(), ["NAME", "SIZE", "MODIFIED", "(UTC)",
                                                            "SHA256"])
            self.assertIn("auth data: present", text)
            extract = os.path.join(h.tmp, "extracted")
            a.ok("certs", "inspect", backup, "--bundle-password-file", bundle_pw,
                 "--extract", extract)
            extracted = {}
            for name in os.listdir(extract):
                with open(os.path.join(extract, name), "rb") as f:
                    extracted[name] = f.read()
            self.assertEqual(extracted, original)

            def empty_store(root):
                for name in os.listdir(os.path.join(root, STORE)):
                    os.unlink(os.path.join(root, STORE, name))

            with Host(setup=empty_store) as second:
                b = Admin(second)
                self.assertEqual(store(second.root), {})
                b.ok("--yes", "certs", "restore", backup, "--bundle-password-file", bundle_pw)
                self.assertEqual(store(second.root), original)
                with open(os.path.join(second.root, AUTH_DATA, "users.ini"), "rb") as f:
                    self.assertEqual(f.read(), users)


class RestoreReportTest(unittest.TestCase):
    def test_restore_reports_what_the_controller_installed(self):
        with Host() as h:
            a = Admin(h)
            bundle_pw = os.path.join(h.tmp, "bundle.password")
            write_private(bundle_pw, "report-bundle")
            made = {}
            for name, flags in (("full", []), ("certs", ["--certs"])):
                made[name] = os.path.join(h.tmp, name + ".bak")
                a.ok("certs", "backup", "-o", made[name], "--bundle-password-file", bundle_pw,
                     *flags)
            full, certs_only = made["full"], made["certs"]
            files = len([n for n in store(h.root) if n.endswith((".cer", ".key"))])
            self.assertGreater(files, 0)
            cases = [
                ("as it was made", full, [], 3, files, True),
                ("certificates only", full, ["--certs"], 1, files, False),
                ("authentication data only", full, ["--auth"], 2, 0, True),
                ("a backup without authentication data", certs_only, [], 1, files, False),
            ]
            for why, backup, flags, options, store_files, auth_data in cases:
                with self.subTest(why):
                    got = a.json("--yes", "certs", "restore", backup, "--bundle-password-file",
                                 bundle_pw, *flags)
                    self.assertEqual(got, {"file": backup, "options": options,
                                           "store_files": store_files, "auth_data": auth_data})
                    text = a.ok("--yes", "certs", "restore", backup, "--bundle-password-file", bundle_pw,
                                *flags)
                    parts = [p for p, on in (("%d certificate file(s)" % store_files,
                                              options & 1),
                                             ("the authentication data", auth_data)) if on]
                    self.assertIn("restored from %s: %s sent and installed"
                                  % (backup, " and ".join(parts)), text)


def run_on_terminal(cmd, env, streams, answer=""):
    """Runs cmd with the given streams ("stdin", "stdout", "stderr") on a
    pseudo-terminal, the others on /dev/null, typing answer; returns the exit
    status and what it wrote to the terminal (line ends as "\\n")."""
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen(cmd, env=env, **{
            name: slave if name in streams else subprocess.DEVNULL
            for name in ("stdin", "stdout", "stderr")})
    finally:
        os.close(slave)
    if answer:
        os.write(master, answer.encode())
    chunks = []
    try:
        while True:
            try:
                data = os.read(master, 65536)
            except OSError:  # EIO: every writer has closed the terminal
                break
            if not data:
                break
            chunks.append(data)
    finally:
        os.close(master)
    text = b"".join(chunks).decode(errors="replace").replace("\r\n", "\n")
    return proc.wait(TIMEOUT), text


class ProgressTest(unittest.TestCase):
    def test_progress_only_on_a_terminal(self):
        def big_store(root):
            with open(os.path.join(root, STORE, "big.cer"), "wb") as f:
                f.write(os.urandom(3 << 20))

        with Host(setup=big_store) as h:
            a = Admin(h)
            bundle_pw = os.path.join(h.tmp, "bundle.password")
            write_private(bundle_pw, "progress-bundle")
            base = [WSADMIN, "--url", h.url, "--password-file", a.password_file]
            backup = ["certs", "backup", "--certs", "-o", os.path.join(h.tmp, "big.bak"),
                      "--bundle-password-file", bundle_pw]
            code, err = run_on_terminal(base + backup, a.env(), ["stderr"])
            self.assertEqual(code, 0, err)
            self.assertIn("received", err)
            self.assertIn("KiB", err)
            code, err = run_on_terminal(base + ["--quiet"] + backup, a.env(), ["stderr"])
            self.assertEqual((code, err), (0, ""))
            code, out, err = a.run(*backup)
            self.assertEqual((code, err), (0, ""))
            restore = ["--yes", "certs", "restore", os.path.join(h.tmp, "big.bak"), "--certs",
                       "--bundle-password-file", bundle_pw]
            code, err = run_on_terminal(base + restore, a.env(), ["stderr"])
            self.assertEqual(code, 0, err)
            self.assertIn("sent", err)


class _TimeHandler(BaseHTTPRequestHandler):
    def do_GET(self):
        body = b'{"ServerTime":1700000000}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def make_certificate(directory):
    """A self-signed certificate for 127.0.0.1 and its key, as PEM files."""
    cert, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True,
                   timeout=TIMEOUT)
    return cert, key


class HttpsTest(unittest.TestCase):
    """The certificate check of https:// URLs, against a small TLS server of
    the test's own with a self-signed certificate for 127.0.0.1."""

    def test_certificate_is_checked_unless_insecure(self):
        with tempfile.TemporaryDirectory(prefix="wsadmin-tls-") as tmp:
            cert, key = make_certificate(tmp)
            server = ThreadingHTTPServer(("127.0.0.1", 0), _TimeHandler)
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(cert, key)
            server.socket = context.wrap_socket(server.socket, server_side=True)
            thread = threading.Thread(target=server.serve_forever, daemon=True)
            thread.start()
            try:
                url = "https://127.0.0.1:%d" % server.server_address[1]

                def run(*args):
                    return subprocess.run([WSADMIN, "--url", url, "--anonymous", "--json"]
                                          + list(args) + ["time"], stdout=subprocess.PIPE,
                                          stderr=subprocess.PIPE, timeout=TIMEOUT)

                untrusted = run()
                self.assertEqual(untrusted.returncode, 3, untrusted.stderr)
                for args in (["--cacert", cert], ["--insecure"]):
                    with self.subTest(args=args):
                        done = run(*args)
                        self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertEqual(json.loads(done.stdout)["server_time"] & 0xFFFFFFFF,
                                         1700000000)
            finally:
                server.shutdown()
                server.server_close()


    def test_round_trip_with_wshost_over_tls(self):
        with tempfile.TemporaryDirectory(prefix="wsadmin-tls-") as tmp:
            cert, key = make_certificate(tmp)
            with Host(args=["--tls-cert", cert, "--tls-key", key]) as h:
                a = Admin(h)
                url = "https://127.0.0.1:%d" % h.port
                self.assertEqual(a.run("login", url=url)[0], 3)
                self.assertEqual(a.json("--cacert", cert, "login", url=url)["user"], h.user)
                self.assertIn("DataLogger", a.ok("--cacert", cert, "services", url=url))


# Reads a backup file with the browser console's own code, rewrites it with
# the console's writer, and prints what the console sees in it.
CONSOLE_CHECK = """
import * as backupfile from "%(js)s/backupfile.js";
import * as bundle from "%(js)s/bundle.js";
import { readFileSync, writeFileSync } from "node:fs";
const [file, password, copy] = process.argv.slice(2);
const b = backupfile.readBackup(new Uint8Array(readFileSync(file)));
const r = await bundle.inspectBundle(b.envelope, new TextEncoder().encode(password), b.salt);
writeFileSync(copy, backupfile.writeBackup(b));
console.log(JSON.stringify({key: b.key, user: b.user, options: b.options, auth: r.authData,
                            files: r.files.map((f) => [f.name, f.sha256])}));
"""


class ConsoleInteropTest(unittest.TestCase):
    """The browser console reads and writes the same backup files."""

    def test_console_reads_and_writes_wsadmin_backups(self):
        node = shutil.which("node")
        if node is None:
            self.skipTest("node is not installed (scripts/setup-deps.sh installs it)")
        js = "file://" + os.path.join(SOURCE_DIR, "platform", "console", "js")
        with Host() as h:
            a = Admin(h)
            bundle_pw = os.path.join(h.tmp, "bundle.password")
            write_private(bundle_pw, "console-bundle")
            backup, copy = os.path.join(h.tmp, "store.bak"), os.path.join(h.tmp, "copy.bak")
            a.ok("certs", "backup", "-o", backup, "--bundle-password-file", bundle_pw)
            script = os.path.join(h.tmp, "check.mjs")
            with open(script, "w") as f:
                f.write(CONSOLE_CHECK % {"js": js})
            done = subprocess.run([node, "--experimental-default-type=module", script, backup,
                                   "console-bundle", copy], stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, timeout=TIMEOUT)
            self.assertEqual(done.returncode, 0, done.stderr)
            seen = json.loads(done.stdout)
            ours = a.json("certs", "inspect", backup, "--bundle-password-file", bundle_pw)
            self.assertEqual(seen["key"], "bundle-password")
            self.assertEqual((seen["user"], seen["options"], seen["auth"]), (h.user, 3, True))
            self.assertEqual(seen["files"], [[f["name"], f["sha256"]] for f in ours["files"]])
            # What the console writes, wsadmin reads and restores.
            self.assertEqual(a.json("certs", "inspect", copy, "--bundle-password-file", bundle_pw),
                             ours)
            self.assertIn("restored", a.ok("--yes", "certs", "restore", copy,
                                           "--bundle-password-file", bundle_pw))


class SecrecyTest(unittest.TestCase):
    def test_password_never_in_ps_log_or_children(self):
        env_dump = {}

        def spy_rtcfg(root):
            # The configuration tool that wshost runs, wrapped to record the
            # environment it gets.
            real = os.path.join(root, RTCFG)
            os.rename(real, real + ".real")
            with open(real, "w") as f:
                f.write("#!/bin/sh\ncat /proc/$$/environ >> \"%s\"\nexec \"%s.real\" \"$@\"\n"
                        % (os.path.join(root, "rtcfg.environ"), real))
            os.chmod(real, 0o755)
            env_dump["path"] = os.path.join(root, "rtcfg.environ")

        with Host(setup=spy_rtcfg) as h:
            a = Admin(h)
            bundle_pw_value = "fifo-bundle-" + h.password[-8:]
            fifo = os.path.join(h.tmp, "bundle.fifo")
            os.mkfifo(fifo, 0o600)
            backup = os.path.join(h.tmp, "store.bak")
            proc = subprocess.Popen(
                [WSADMIN, "--url", h.url, "--password-file", a.password_file, "certs", "backup",
                 "-o", backup, "--bundle-password-file", fifo],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                env=a.env())
            # wsadmin has logged in (it asks the controller for the salt
            # before it reads the bundle password) when it opens the FIFO;
            # opening the writing end waits for exactly that.
            with open(fifo, "w") as w:
                leaks = []
                for pid in os.listdir("/proc"):
                    if not pid.isdigit():
                        continue
                    for part in ("cmdline", "environ"):
                        try:
                            with open("/proc/%s/%s" % (pid, part), "rb") as f:
                                data = f.read()
                        except OSError:
                            continue
                        if h.password.encode() in data:
                            leaks.append((pid, part))
                w.write(bundle_pw_value + "\n")
            out, err = proc.communicate(timeout=TIMEOUT)
            self.assertEqual(proc.returncode, 0, err)
            self.assertEqual(leaks, [])

            a.ok("disable", "Application64")
            a.ok("apikey", "get")
            with open(env_dump["path"], "rb") as f:
                environ = f.read()
            self.assertTrue(environ)
            self.assertNotIn(h.password.encode(), environ)
            log = h.log()
            self.assertNotIn(h.password, log)
            self.assertNotIn(bundle_pw_value, log)


if __name__ == "__main__":
    unittest.main()


class GuardsTest(unittest.TestCase):
    """Destructive commands ask first, --dry-run sends nothing, refusals say
    their cause and the next step."""

    def test_destructive_commands_need_confirmation(self):
        with Host() as h:
            a = Admin(h)
            names = lambda: [s["name"] for s in a.json("services")]
            statuses = a.json("services")
            for args in (["services", "delete", "DataLogger"], ["services", "pause", "--all"]):
                with self.subTest(args=args):
                    code, _, err = a.run(*args)
                    self.assertEqual(code, 2)
                    self.assertIn("pass --yes", err)
            self.assertIn("DataLogger", names())
            self.assertEqual(a.json("services"), statuses)
            base = [WSADMIN, "--url", h.url, "--password-file", a.password_file]
            code, shown = run_on_terminal(base + ["services", "delete", "DataLogger"], a.env(),
                                          ["stdin", "stderr"], "n\n")
            self.assertEqual(code, 2, shown)
            self.assertIn("delete service DataLogger (this cannot be undone)? [y/N]", shown)
            self.assertIn("DataLogger", names())
            code, shown = run_on_terminal(base + ["services", "delete", "DataLogger"], a.env(),
                                          ["stdin", "stderr"], "y\n")
            self.assertEqual(code, 0, shown)
            self.assertNotIn("DataLogger", names())

    def test_dry_run_sends_nothing(self):
        with Host() as h:
            a = Admin(h)
            before = a.ok("config", "get", "System")
            services = a.json("services")
            store_before = store(h.root)
            doc = os.path.join(h.tmp, "one-host.xml")
            with open(doc, "w") as f:
                f.write('<WebServerConfig><VirtualHost HostName="only" HostIP="0.0.0.0" '
                        'HostPort="9300"/></WebServerConfig>')
            backup = os.path.join(h.tmp, "dry.bak")
            a.ok("certs", "backup", "--login-key", "-o", backup)
            for args, shown in (
                    (["config", "set", "System", doc], "Remove=\"true\""),
                    (["config", "merge", "System", doc], 'HostName="only"'),
                    (["certs", "restore", backup], "POST /SysAdmin/SetZorvWebCer (options=3"),
                    (["vhost", "add", "System", "shop", "--port", "9443"],
                     "POST /SysAdmin/SetWebServerResource?ServerName=System&Resource=Config"),
                    (["services", "delete", "DataLogger"],
                     "GET /SysAdmin/Service?Command=2&Command_Data=DataLogger"),
                    (["services", "pause", "--all"], "GET /SysAdmin/Service?Command=4"),
                    (["apikey", "set", "A:B:1"], "SetWSAPIKey"),
                    (["disable", "Application64"], "IsEnabled")):
                with self.subTest(args=args):
                    out = a.ok("--dry-run", *args)
                    self.assertIn("dry run, nothing sent: ", out)
                    self.assertIn(shown, out)
            self.assertIn("added host shop", a.ok("--dry-run", "vhost", "add", "System", "shop",
                                                  "--port", "9443"))
            plan = a.json("--dry-run", "vhost", "add", "System", "shop", "--port", "9443")
            self.assertTrue(plan["dry_run"])
            self.assertEqual([x["name"] for x in plan["plan"]["added"]], ["shop"])
            self.assertEqual(a.ok("config", "get", "System"), before)
            self.assertEqual(a.json("services"), services)
            self.assertEqual(store(h.root), store_before)

    def test_one_host_validation_on_every_path(self):
        with Host() as h:
            a = Admin(h)
            before = a.ok("config", "get", "System")
            for args, message in (
                    (["--ip", "999.1.1.1"], "is neither an IPv4"),
                    (["--ip", "not an ip"], "is neither an IPv4"),
                    (["--ssl", "--cert", "c.cer", "--key", "/k"], "is not absolute"),
                    (["--ssl", "--cert", "/c.cer", "--key", "k.key"], "is not absolute")):
                with self.subTest(args=args):
                    code, _, err = a.run("vhost", "add", "System", "shop", "--port", "9443", *args)
                    self.assertEqual(code, 2)
                    self.assertIn(message, err)
            code, _, err = a.run("vhost", "add", "System", "two words", "--port", "9443")
            self.assertEqual((code, "white space" in err), (2, True))
            ssl_port = [x["port"] for x in a.json("vhost", "list", "System")["hosts"]][0]
            doc = os.path.join(h.tmp, "doc.xml")
            for hosts, message in (
                    ('<VirtualHost HostName="x" HostIP="0.0.0.0" HostPort="%d"/>' % ssl_port,
                     "is used by host"),
                    ('<VirtualHost HostName="x" HostIP="0.0.0.0" HostPort="9999">'
                     '<SSL Enabled="true"></SSL></VirtualHost>', "SSL needs both"),
                    ('<VirtualHost HostName="x" HostIP="999.1.1.1" HostPort="9999"/>',
                     "is neither an IPv4")):
                for command in (["config", "merge"], ["config", "diff", "--merge"]):
                    with self.subTest(hosts=hosts, command=command):
                        with open(doc, "w") as f:
                            f.write("<WebServerConfig>%s</WebServerConfig>" % hosts)
                        code, _, err = a.run(*command, "System", doc)
                        self.assertEqual(code, 2)
                        self.assertIn(message, err)
            self.assertEqual(a.ok("config", "get", "System"), before)

    def test_restore_refuses_a_part_the_backup_lacks(self):
        with Host() as h:
            a = Admin(h)
            backup = os.path.join(h.tmp, "certs-only.bak")
            a.ok("certs", "backup", "--certs", "--login-key", "-o", backup)
            saved = store(h.root)
            files = lambda: store_of(os.path.join(h.root, AUTH_DATA))
            auth_before = files()
            code, out, err = a.run("--yes", "certs", "restore", backup, "--auth")
            self.assertEqual(code, 2, err)
            self.assertIn("holds no authentication data: leave out --auth", err)
            self.assertEqual(out, "")
            # The certificates the report names are the ones on the controller.
            with open(os.path.join(h.root, STORE, "extra.cer"), "wb") as f:
                f.write(b"not in the backup")
            reply = a.json("--yes", "certs", "restore", backup)
            self.assertEqual((reply["auth_data"], reply["options"]), (False, 1))
            self.assertEqual(reply["store_files"], len(saved))
            installed = store(h.root)
            for name, data in saved.items():
                self.assertEqual(installed.get(name), data, name)
            self.assertIn("%d certificate file(s) sent and installed" % reply["store_files"],
                          a.ok("--yes", "certs", "restore", backup))
            self.assertEqual(files(), auth_before)

    def test_messages_that_say_what_to_do(self):
        with Host() as h:
            a = Admin(h)
            for args, message in ((["serverz"], 'did you mean "servers"'),
                                  (["services", "stauts", "DataLogger"], 'did you mean "status"'),
                                  (["config"], "config needs a command: get, set, merge"),
                                  ([], "a command is required")):
                with self.subTest(args=args):
                    code, _, err = a.run(*args)
                    self.assertEqual(code, 2)
                    self.assertIn(message, err)
            code, out, _ = a.run("--version")
            self.assertEqual((code, out.startswith("wsadmin ")), (0, True))
            status = a.json("status")
            self.assertEqual(status["servers"][0], {"name": "System", "running": True})
            self.assertIn("DataLogger", [s["name"] for s in status["services"]])
            self.assertTrue(status["api_key_set"])
            self.assertGreater(status["store_files"], 0)
            text = a.ok("status")
            for word in ("time", "offset", "servers", "services", "API key", "store"):
                self.assertIn(word, text)
            # Plain HTTP spoken to with https:// and the other way round.
            code, _, err = a.run("time", url=h.url.replace("http://", "https://"))
            self.assertEqual(code, 3)
            self.assertIn("use an http:// URL", err)

    def test_too_many_failed_logins(self):
        with Host() as h:
            a = Admin(h)
            wrong = os.path.join(h.tmp, "wrong.password")
            write_private(wrong, "not-the-password")
            codes = set()
            for _ in range(40):
                code, _, err = a.run("time", password_file=wrong)
                codes.add(code)
                if code == 5:
                    break
            self.assertIn(5, codes)
            code, _, err = a.run("time")
            self.assertEqual(code, 5)
            self.assertRegex(err, r"too many failed logins from this address; try again in \d+ s")


class _VersionedController(BaseHTTPRequestHandler):
    """A controller whose configuration was changed by bob since it was read:
    answers an ETag and refuses every versioned post with 412."""
    posts = []
    DOC = (b'<?xml version="1.0" encoding="utf-8"?>\n<WebServerConfig>\n<GlobalDirectives>\n'
           b'<Ports>\n<Listen Enabled="true">80</Listen>\n</Ports>\n</GlobalDirectives>\n'
           b'</WebServerConfig>\n')

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if "GetWebServerResource" in self.path:
            self.reply(200, self.DOC, [("Content-Type", "text/xml"), ("ETag", '"%s"' % ("ab" * 32))])
        elif "GetChangeHistory" in self.path:
            body = json.dumps({"total": 1, "records": [{
                "seq": 7, "time": "2027-01-04T12:10:07Z", "user": "bob",
                "command": "SetWebServerResource", "kind": "config", "target": "System",
                "summary": "Posted configuration of System", "restorable": True}]}).encode()
            self.reply(200, body, [("Content-Type", "application/json")])
        elif "GetChangeRecord" in self.path:
            body = json.dumps({"seq": 7, "time": "2027-01-04T12:10:07Z", "user": "bob",
                               "command": "SetWebServerResource", "kind": "config",
                               "target": "System", "summary": "Posted configuration of System",
                               "restorable": True, "iniDiff": "--- before\n+++ after\n@@ -1 +1 @@\n-a\n+b\n",
                               "documentDiff": ""}).encode()
            self.reply(200, body, [("Content-Type", "application/json")])
        else:
            self.reply(404)

    def do_POST(self):
        self.rfile.read(int(self.headers.get("Content-Length", "0")))
        type(self).posts.append(self.path)
        self.reply(412, headers=[("Reason-Phrase", "Configuration changed by bob at "
                                  "2027-01-04T12:10:07Z. Result 16. Message: Version conflict")])

    def log_message(self, *args):
        pass


class VersionAndHistoryTest(unittest.TestCase):
    def test_posts_carry_the_version_read_and_a_conflict_names_who(self):
        server = ThreadingHTTPServer(("127.0.0.1", 0), _VersionedController)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        thread.start()
        try:
            url = "http://127.0.0.1:%d" % server.server_address[1]
            base = [WSADMIN, "--url", url, "--anonymous"]
            run = lambda *args: subprocess.run(base + list(args), stdout=subprocess.PIPE,
                                               stderr=subprocess.PIPE, timeout=TIMEOUT)
            done = run("vhost", "add", "System", "shop", "--port", "9443")
            self.assertEqual(done.returncode, 6, done.stderr)
            self.assertIn(b"changed by bob at 2027-01-04T12:10:07Z", done.stderr)
            self.assertIn(b"nothing was saved", done.stderr)
            self.assertEqual(len(_VersionedController.posts), 1, "no blind retry")
            self.assertIn("Version=" + "ab" * 32, _VersionedController.posts[0])

            listing = run("history", "System")
            self.assertEqual(listing.returncode, 0, listing.stderr)
            self.assertIn(b"Posted configuration of System", listing.stdout)
            shown = run("history", "show", "7")
            self.assertEqual(shown.returncode, 0, shown.stderr)
            self.assertIn(b"-a\n+b\n", shown.stdout, "plain, not coloured, into a pipe")
            self.assertNotIn(b"\x1b[", shown.stdout)
            env = {k: v for k, v in os.environ.items() if k != "NO_COLOR"}
            for extra, coloured in (({}, True), ({"NO_COLOR": "1"}, False)):
                with self.subTest(env=extra):
                    code, out = run_on_terminal(base + ["history", "show", "7"],
                                                dict(env, **extra), ["stdout"])
                    self.assertEqual(code, 0, out)
                    self.assertEqual("\x1b[32m+b\x1b[0m" in out, coloured, out)
                    self.assertEqual("\x1b[31m-a\x1b[0m" in out, coloured, out)
            self.assertEqual(json.loads(run("--json", "history").stdout)["records"][0]["seq"], 7)
            refused = run("config", "rollback", "System", "7")
            self.assertEqual(refused.returncode, 2)
            self.assertIn(b"pass --yes", refused.stderr)
            self.assertEqual(len(_VersionedController.posts), 1)
        finally:
            server.shutdown()
            server.server_close()


def add_user(h, name, password):
    done = subprocess.run([USER_TOOL, "--data", os.path.join(h.root, AUTH_DATA), "add", name],
                          input=(password + "\n").encode(), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=TIMEOUT)
    assert done.returncode == 0, done.stdout


class ChangeHistoryTest(unittest.TestCase):
    def test_two_users_change_list_diff_and_roll_back(self):
        with Host() as h:
            admin = Admin(h)
            add_user(h, "bob", "bob-password")
            bob = Admin(h, password="bob-password", name="bob.password")
            bob_run = lambda *args: bob.run("--user", "bob", *args)
            admin.ok("vhost", "add", "System", "shop", "--port", "9443")
            code, _, err = bob_run("listener", "set", "System", "--port", "8080")
            self.assertEqual(code, 0, err)
            history = admin.json("history", "System")
            newest, older = history["records"][0], history["records"][1]
            self.assertEqual((newest["user"], older["user"]), ("bob", h.user))
            self.assertTrue(newest["restorable"])
            listing = admin.ok("history", "System")
            self.assertEqual(listing.splitlines()[0].split(), ["SEQ", "TIME", "USER", "TARGET",
                                                               "SUMMARY"])
            self.assertIn("bob", listing)
            shown = admin.ok("history", "show", str(older["seq"]))
            self.assertIn("user     %s" % h.user, shown)
            self.assertIn('+', shown)
            self.assertIn("shop", shown)
            self.assertNotIn("\x1b[", shown)

            # Undo the admin's change; bob's listener stays.
            code, _, err = admin.run("config", "rollback", "System", str(older["seq"]))
            self.assertEqual(code, 2)
            self.assertIn("pass --yes", err)
            self.assertIn("shop", [x["name"] for x in admin.json("vhost", "list", "System")["hosts"]])
            out = admin.ok("--yes", "config", "rollback", "System", str(older["seq"]))
            self.assertIn("removed host shop", out)
            self.assertIn("this also undoes the 1 later change(s) of System (by bob)", out)
            hosts = admin.json("vhost", "list", "System")
            self.assertNotIn("shop", [x["name"] for x in hosts["hosts"]])
            self.assertEqual(hosts["listener"]["port"], 80, "before the change: bob's came after")
            self.assertEqual(admin.json("history", "System")["records"][0]["command"],
                             "RestoreWebServerConfig")
            code, _, err = admin.run("--yes", "config", "rollback", "Application64",
                                     str(older["seq"]))
            self.assertEqual(code, 2)
            self.assertIn("is of System", err)
            code, _, err = admin.run("history", "show", "999999")
            self.assertEqual(code, 1)
            self.assertIn("no change 999999", err)

    def test_servers_show_the_recorded_setting(self):
        with Host() as h:
            a = Admin(h)
            self.assertEqual(a.json("servers")[1]["recorded"], None)
            a.ok("disable", "Application64")
            entry = a.json("servers")[1]
            self.assertEqual((entry["name"], entry["recorded"], entry["running"]),
                             ("Application64", "disabled", False))
            a.ok("enable", "Application64")
            self.assertEqual(a.json("servers")[1]["recorded"], "enabled")
            self.assertIn("enabled", a.ok("servers").splitlines()[2])


class VersionConflictTest(unittest.TestCase):
    def test_a_change_based_on_an_old_version_is_refused_naming_who(self):
        with Host() as h:
            admin = Admin(h)
            add_user(h, "bob", "bob-password")
            bob = Admin(h, password="bob-password", name="bob.password")
            read = admin.json("config", "get", "System")
            self.assertRegex(read["version"], r"^[0-9a-f]{64}$")
            self.assertEqual(admin.json("vhost", "list", "System")["version"], read["version"])
            code, _, err = bob.run("--user", "bob", "vhost", "add", "System", "bobs", "--port",
                                   "9100")
            self.assertEqual(code, 0, err)
            after_bob = admin.ok("config", "get", "System")
            code, _, err = admin.run("--if-version", read["version"], "vhost", "add", "System",
                                     "mine", "--port", "9200")
            self.assertEqual(code, 6, err)
            self.assertIn("changed by bob at ", err)
            self.assertIn("nothing was saved", err)
            self.assertEqual(admin.ok("config", "get", "System"), after_bob)
            # Based on the current version it goes through.
            admin.ok("--if-version", admin.json("config", "get", "System")["version"], "vhost",
                     "add", "System", "mine", "--port", "9200")


def help_tree(path=()):
    """{command path: the options its --help lists}, for every command."""
    done = subprocess.run([WSADMIN] + list(path) + ["--help"], stdout=subprocess.PIPE,
                          timeout=TIMEOUT, check=True)
    text = done.stdout.decode()
    options = set(re.findall(r"^\s+(?:-\w, )?(--[\w-]+)", text, re.M))
    tree = {path: options}
    if "Subcommands:" in text:
        for line in text.split("Subcommands:", 1)[1].splitlines():
            m = re.match(r"^  (\S+)\s", line)
            if m:
                tree.update(help_tree(path + (m.group(1),)))
    return tree


def man_lines():
    with open(os.path.join(SOURCE_DIR, "docs", "wsadmin.1")) as f:
        text = f.read()
    text = re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-")
    return text.splitlines()


def complete(line, env):
    """The words bash completion offers after line (completing its last word)."""
    script = ('source <("$WSADMIN" completion bash); wsadmin() { "$WSADMIN" "$@"; }; '
              'COMP_WORDS=(%s); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
              '[ "${COMP_WORDS[COMP_CWORD]}" = "" ] || true; _wsadmin; '
              'printf "%%s\\n" "${COMPREPLY[@]}"' % line)
    done = subprocess.run(["bash", "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=TIMEOUT, env=dict(env, WSADMIN=WSADMIN))
    return done.stdout.decode().split()


class HelpManAndCompletionTest(unittest.TestCase):
    def test_man_page_names_every_command_and_option_of_help(self):
        tree = help_tree()
        lines = man_lines()
        heads = [l for l in lines if l.startswith((".B", ".BI", ".BR"))]
        text = "\n".join(lines)
        for path, options in tree.items():
            hidden = path and path[0] == "complete-names"
            if hidden:
                continue
            with self.subTest(path=path):
                if path:
                    self.assertTrue(any(all(re.search(r"(^|[^\w-])%s([^\w-]|$)" % re.escape(w), h)
                                            for w in path) for h in heads),
                                    "no man page entry for %s" % " ".join(path))
                for option in options - {"--help"}:
                    self.assertIn(option, text, "%s of %s" % (option, " ".join(path)))

    def test_completion_follows_the_command_table(self):
        with Host() as h:
            a = Admin(h)
            env = dict(a.env(), WSADMIN_PASSWORD_FILE=a.password_file)
            top = complete("wsadmin ''", env)
            self.assertEqual(top.count("--help"), 1)
            for word in ("status", "history", "config", "--yes", "--dry-run"):
                self.assertIn(word, top)
            self.assertEqual(complete("wsadmin con", env), ["config"])
            self.assertIn("rollback", complete("wsadmin config ''", env))
            self.assertIn("--key-file", complete("wsadmin apikey set --", env))
            url = "--url %s" % h.url
            self.assertIn("DataLogger", complete("wsadmin %s services status ''" % url, env))
            self.assertEqual(complete("wsadmin %s config get Sys" % url, env), ["System"])
            hosts = complete("wsadmin %s vhost remove System ''" % url, env)
            self.assertIn("maintenance", hosts)
            # Without a password file no names (a completion never prompts).
            bare = {k: v for k, v in env.items() if k != "WSADMIN_PASSWORD_FILE"}
            self.assertEqual(complete("wsadmin %s config get Sys" % url, bare), [])


class ProfilesTest(unittest.TestCase):
    def test_named_controllers(self):
        with Host() as h, harness.refusing_port() as refusing:
            a = Admin(h)
            home = os.path.join(h.tmp, "config")
            os.makedirs(os.path.join(home, "wsadmin"))
            shutil.copy(a.password_file, os.path.join(home, "wsadmin", "lab.password"))
            path = os.path.join(home, "wsadmin", "config")
            write_private(path, "[lab]\nurl = %s\nuser = %s\npassword-file = lab.password\n"
                          "[default]\nurl = http://127.0.0.1:%d\n" % (h.url, h.user, refusing))
            env = dict(a.env(), XDG_CONFIG_HOME=home)
            run = lambda *args, **kw: subprocess.run(
                [WSADMIN] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                stdin=subprocess.DEVNULL, timeout=TIMEOUT, env=dict(env, **kw))
            done = run("--controller", "lab", "--json", "login")
            self.assertEqual(done.returncode, 0, done.stderr)
            self.assertEqual(json.loads(done.stdout)["user"], h.user)
            self.assertEqual(run("--json", "login", WSADMIN_CONTROLLER="lab").returncode, 0)
            # [default] when none is named; options win over it.
            unreachable = run("--anonymous", "time")
            self.assertEqual(unreachable.returncode, 3, unreachable.stderr)
            self.assertEqual(run("--url", h.url, "--password-file", a.password_file,
                                 "time").returncode, 0)
            done = run("--controller", "nope", "time")
            self.assertEqual(done.returncode, 2)
            self.assertIn(b"has no controller [nope]", done.stderr)
            os.chmod(path, 0o620)
            done = run("--controller", "lab", "time")
            self.assertEqual(done.returncode, 2)
            self.assertIn(b"chmod go-w", done.stderr)
            os.chmod(path, 0o600)
            with open(path, "a") as f:
                f.write("[lab2]\nurl = %s\npassword = secret\n" % h.url)
            done = run("--controller", "lab2", "time")
            self.assertEqual(done.returncode, 2)
            self.assertIn(b'unknown item "password"', done.stderr)


class BackupFaultsTest(unittest.TestCase):
    def test_damaged_files_are_told_apart_from_a_wrong_password(self):
        with Host() as h:
            a = Admin(h)
            pw = os.path.join(h.tmp, "bundle.password")
            write_private(pw, "the-bundle-password")
            backup = os.path.join(h.tmp, "good.bak")
            a.ok("certs", "backup", "-o", backup, "--bundle-password-file", pw)
            with open(backup, "rb") as f:
                good = f.read()
            wrong = os.path.join(h.tmp, "wrong.password")
            write_private(wrong, "another-password")
            cases = (("empty", b"", pw, "the file is empty"),
                     ("garbage", b"hello, this is not a backup at all\n", pw,
                      "neither a wsadmin backup nor a bare bundle"),
                     ("truncated", good[:-5], pw, "truncated or damaged"),
                     ("header only", good[:good.index(b"\n\n") + 2], pw, "truncated"),
                     ("newer format", good.replace(b"backup 1\n", b"backup 2\n", 1), pw,
                      'format "2"'),
                     ("wrong password", good, wrong, "wrong password"))
            for name, data, password, message in cases:
                path = os.path.join(h.tmp, "case.bak")
                with open(path, "wb") as f:
                    f.write(data)
                for command in (["certs", "inspect"], ["--yes", "certs", "restore"]):
                    with self.subTest(case=name, command=command):
                        code, _, err = a.run(*command, path, "--bundle-password-file", password)
                        self.assertEqual(code, 2, err)
                        self.assertIn(message, err)
            self.assertIn("restorable: yes", a.ok("certs", "inspect", backup,
                                                  "--bundle-password-file", pw))

    def test_a_backup_the_import_would_refuse_is_not_written(self):
        def big_store(root):
            with open(os.path.join(root, STORE, "huge.cer"), "wb") as f:
                f.write(os.urandom(11 << 20))

        with Host(setup=big_store) as h:
            a = Admin(h)
            pw = os.path.join(h.tmp, "bundle.password")
            write_private(pw, "the-bundle-password")
            path = os.path.join(h.tmp, "big.bak")
            code, _, err = a.run("certs", "backup", "--certs", "-o", path,
                                 "--bundle-password-file", pw)
            self.assertEqual(code, 1, err)
            self.assertIn("not restorable", err)
            self.assertIn("10 MiB", err)
            self.assertIn("--force", err)
            self.assertIn("remove the files the certificate store no longer needs", err)
            self.assertFalse(os.path.exists(path))
            self.assertEqual([n for n in os.listdir(h.tmp) if n.startswith(".wsadmin-")], [])
            code, out, err = a.run("certs", "backup", "--certs", "-o", path,
                                   "--bundle-password-file", pw, "--force")
            self.assertEqual(code, 0, err)
            self.assertIn("warning: not restorable", out)
            self.assertTrue(os.path.exists(path))
            self.assertIn("restorable: no", a.ok("certs", "inspect", path,
                                                 "--bundle-password-file", pw))
            self.assertIsNone(a.json("status")["store_files"])
            self.assertIn("store       not restorable", a.ok("status"))
            self.assertEqual(a.json("certs", "inspect", path, "--bundle-password-file",
                                    pw)["restorable"], False)


def schema_errors(value, schema, root, where="$"):
    """The places where value breaks schema: the subset of JSON Schema that
    docs/wsadmin-json.schema.json uses (type, enum, required, properties,
    additionalProperties false, items, $ref)."""
    if "$ref" in schema:
        name = schema["$ref"].split("/")[-1].replace("~1", "/")
        return schema_errors(value, root["$defs"][name], root, where)
    errors = []
    kinds = {"object": dict, "array": list, "string": str, "boolean": bool, "null": type(None)}
    if "type" in schema:
        allowed = schema["type"] if isinstance(schema["type"], list) else [schema["type"]]
        ok = any((k == "integer" and isinstance(value, int) and not isinstance(value, bool)) or
                 (k in kinds and isinstance(value, kinds[k]) and
                  not (k != "boolean" and isinstance(value, bool)))
                 for k in allowed)
        if not ok:
            return ["%s: %r is not %s" % (where, value, allowed)]
    if "enum" in schema and value not in schema["enum"]:
        errors.append("%s: %r not in %r" % (where, value, schema["enum"]))
    if isinstance(value, dict):
        for name in schema.get("required", []):
            if name not in value:
                errors.append("%s: %s missing" % (where, name))
        properties = schema.get("properties", {})
        for name, item in value.items():
            if name in properties:
                errors += schema_errors(item, properties[name], root, where + "." + name)
            elif schema.get("additionalProperties") is False:
                errors.append("%s: %s not documented" % (where, name))
    if isinstance(value, list) and "items" in schema:
        for i, item in enumerate(value):
            errors += schema_errors(item, schema["items"], root, "%s[%d]" % (where, i))
    return errors


class JsonSchemaTest(unittest.TestCase):
    def test_every_json_output_matches_its_documented_shape(self):
        with open(os.path.join(SOURCE_DIR, "docs", "wsadmin-json.schema.json")) as f:
            root = json.load(f)
        with Host() as h:
            a = Admin(h)
            pw = os.path.join(h.tmp, "bundle.password")
            write_private(pw, "schema-bundle")
            backup = os.path.join(h.tmp, "s.bak")
            runs = [
                ("login", ["login"]), ("time", ["time"]), ("status", ["status"]),
                ("servers", ["servers"]), ("enable", ["disable", "Application64"]),
                ("config get", ["config", "get", "System"]),
                ("vhost list", ["vhost", "list", "System"]),
                ("changes", ["vhost", "add", "System", "shop", "--port", "9443"]),
                ("changes", ["listener", "set", "System", "--port", "8080"]),
                ("dry run", ["--dry-run", "vhost", "remove", "System", "shop"]),
                ("dry run", ["--dry-run", "services", "delete", "DataLogger"]),
                ("services", ["services"]),
                ("services query", ["services", "status", "DataLogger"]),
                ("services action", ["services", "pause", "DataLogger"]),
                ("apikey set", ["apikey", "set", "A:B:1"]), ("apikey get", ["apikey", "get"]),
                ("history", ["history"]), ("history show", ["history", "show", "1"]),
                ("certs backup", ["certs", "backup", "-o", backup, "--bundle-password-file", pw]),
                ("certs inspect", ["certs", "inspect", backup, "--bundle-password-file", pw]),
                ("certs restore", ["--yes", "certs", "restore", backup,
                                   "--bundle-password-file", pw]),
                ("ssl-installed", ["ssl-installed"]),
            ]
            documented = {name for name, _ in runs}
            self.assertEqual(documented - set(root["$defs"]), set())
            for name, args in runs:
                with self.subTest(command=args):
                    out = a.json(*args)
                    self.assertEqual(schema_errors(out, root["$defs"][name], root), [])
