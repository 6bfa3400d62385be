"""wsadmin against wshost on temporary system roots: every command with its
text and --json output, the exit codes, the edits of the configuration, and
certificate backups (bundle password, password change, a second root)."""

import json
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

            self.assertEqual(a.json("servers")[0], {"name": "System", "enabled": True,
                                                    "switchable": False})
            self.assertEqual(a.ok("servers").splitlines()[0].split(),
                             ["NAME", "ENABLED", "SWITCHABLE"])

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
            self.assertIn("500 Internal server error setting web server resource. Result 5. "
                          "Message: Operation not permitted", err)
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
            stopped = subprocess.run([WSADMIN, "--url", "http://127.0.0.1:1", "--anonymous",
                                      "time"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     timeout=TIMEOUT)
            self.assertEqual(stopped.returncode, 3)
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
                    self.assertEqual(code, 1)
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
            self.assertEqual(a.ok("config", "diff", "System", doc), expected)
            self.assertEqual(a.ok("config", "get", "System"), before)
            diff = a.json("config", "diff", "System", doc)
            self.assertEqual([x["name"] for x in diff["added"]], ["api"])
            self.assertEqual(a.ok("config", "set", "System", doc), expected)
            self.assertEqual(a.ok("config", "diff", "System", doc), "no changes\n")
            with open(doc, "rb") as f:
                self.assertEqual(a.ok("config", "set", "System", "-", stdin=f.read()),
                                 "no changes\n")
            broken = os.path.join(h.tmp, "broken.xml")
            with open(broken, "w") as f:
                f.write("<WebServerConfig><VirtualHost")
            code, _, err = a.run("config", "set", "System", broken)
            self.assertEqual(code, 1)
            self.assertIn("not well-formed", err)


class ServiceAndKeyCommandsTest(unittest.TestCase):
    def test_service_actions(self):
        with Host() as h:
            a = Admin(h)
            self.assertEqual(a.ok("services", "pause", "DataLogger"), "pause: DataLogger\n")
            self.assertEqual(a.json("services", "status", "DataLogger")["status"], "Paused")
            self.assertEqual(a.json("services", "resume", "--all"),
                             {"action": "resume", "name": None})
            self.assertEqual(a.json("services", "status", "DataLogger")["status"], "Running")
            a.ok("services", "reset", "DataLogger")
            a.ok("services", "pause", "--all")
            self.assertEqual({s["status"] for s in a.json("services")}, {"Paused"})
            a.ok("services", "delete", "DataLogger")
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
            self.assertEqual(a.ok("disable", "Application64"), "disabled Application64\n")
            self.assertEqual(a.json("enable", "Application64"),
                             {"server": "Application64", "enabled": True})


def store(root):
    d = os.path.join(root, STORE)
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
            code, _, err = after.run("certs", "restore", backup,
                                     "--bundle-password-file", after.password_file)
            self.assertEqual(code, 1)
            self.assertIn("wrong password", err)
            self.assertIn("restored", after.ok("certs", "restore", backup,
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
            self.assertIn("restored", a.ok("certs", "restore", backup, "--certs"))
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
            self.assertIn("restored", a.ok("certs", "restore", bare, "--certs"))
            self.assertEqual(a.run("certs", "restore", bare, "--bundle-password-file",
                                   a.password_file)[0], 2)
            # After a password change the old login password still opens it.
            change_password(h, "changed-" + h.password)
            after = Admin(h, "changed-" + h.password, "changed.password")
            code, _, err = after.run("certs", "restore", backup, "--certs")
            self.assertEqual(code, 1)
            self.assertIn("wrong password", err)
            self.assertIn("restored", after.ok("certs", "restore", backup, "--certs",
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
                b.ok("certs", "restore", backup, "--bundle-password-file", bundle_pw)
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
                    got = a.json("certs", "restore", backup, "--bundle-password-file",
                                 bundle_pw, *flags)
                    self.assertEqual(got, {"file": backup, "options": options,
                                           "store_files": store_files, "auth_data": auth_data})
                    text = a.ok("certs", "restore", backup, "--bundle-password-file", bundle_pw,
                                *flags)
                    self.assertIn("restored %s: %d store file(s)%s" % (
                        backup, store_files, ", auth data" if auth_data else ""), text)


def run_with_terminal_stderr(cmd, env):
    """Runs cmd with its standard error on a pseudo-terminal; returns the
    exit status and what it wrote there."""
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=slave, env=env)
    finally:
        os.close(slave)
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
    return proc.wait(TIMEOUT), b"".join(chunks).decode(errors="replace")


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
            code, err = run_with_terminal_stderr(base + backup, a.env())
            self.assertEqual(code, 0, err)
            self.assertIn("received", err)
            self.assertIn("KiB", err)
            code, err = run_with_terminal_stderr(base + ["--quiet"] + backup, a.env())
            self.assertEqual((code, err), (0, ""))
            code, out, err = a.run(*backup)
            self.assertEqual((code, err), (0, ""))
            restore = ["certs", "restore", os.path.join(h.tmp, "big.bak"), "--certs",
                       "--bundle-password-file", bundle_pw]
            code, err = run_with_terminal_stderr(base + restore, a.env())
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
            self.assertIn("restored", a.ok("certs", "restore", copy,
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
