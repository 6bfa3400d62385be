"""Certificate imports and configuration posts under SIGKILL, a full disk and
read-only directories: every reply that is an error leaves every file as it
was, a kill leaves the old state or the new one once wshost has started
again, and no temporary file outlives the next start.

The kill loop is seeded (ZORV_CRASH_SEED, printed) so that a failing run can
be repeated; its figures go to standard error."""

import http.client
import os
import random
import re
import signal
import subprocess
import sys
import threading
import unittest
import urllib.parse

from harness import Host
from test_certs import (AUTH_DATA, AUTH_ERROR, FATAL, STORE, Client, auth_block,
                        auth_data_file, pack_container, pack_payload)

ROUNDS = int(os.environ.get("ZORV_CRASH_ROUNDS", "100"))
SYSTEM_INI = "etc/pellar/appweb/ZorvSystemWebServer.ini"
CERT_STORE = os.path.join("var", "local", "pellar", "certstore")
# The change journal, which every change adds to.
HISTORY = os.path.join("var", "local", "pellar", "sysadmin", "history") + os.sep
CONFIG = ('<?xml version="1.0" encoding="utf-8"?>\n<WebServerConfig>\n<GlobalDirectives>\n'
          '<Ports>\n<Listen Enabled="true">80</Listen>\n</Ports>\n</GlobalDirectives>\n'
          '%s</WebServerConfig>\n')
# The host the loop posts again and again, its address telling the post.
PROBE = ('<VirtualHost HostIP="10.0.%d.%d" HostPort="9000" HostName="probe">\n'
         '<SSL Enabled="false">\n</SSL>\n</VirtualHost>\n')
PROBE_PATTERN = re.compile(r'<VirtualHost HostIP="10\.0\.(\d+)\.(\d+)" HostPort="9000" '
                           r'HostName="probe">\n<SSL Enabled="false">\n</SSL>\n</VirtualHost>\n')


def temporary_files(root):
    """Names the writers of this system give their unfinished files."""
    found = []
    for directory, _, names in os.walk(root):
        for name in names:
            if (name.startswith(".stage.") or name.startswith("ini$$.TMP")
                    or name == ".import-commit"):
                found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def read(root, rel):
    with open(os.path.join(root, rel), "rb") as f:
        return f.read()


def generation_bundle(c, users, generation):
    """One import: the pair and all three library files, each naming its
    generation."""
    tag = b"generation %d\n" % generation
    files = [("pair.key", 1, b"KEY " + tag), ("pair.cer", 1, b"CER " + tag)]
    blocks = [auth_block(1, users), auth_block(2, b"[admins]\nadmin = 1\n; " + tag),
              auth_block(3, b"[p]\n; " + tag)]
    return c.seal_container(pack_container(pack_payload(files, blocks)))


def store_generation(root):
    """The generation of the pair and the library files, or None before the
    first import; raises AssertionError for a mix."""
    store = os.path.join(root, STORE)
    names = [n for n in ("pair.key", "pair.cer") if os.path.exists(os.path.join(store, n))]
    texts = [read(root, os.path.join(STORE, n)) for n in names]
    texts += [read(root, os.path.join(AUTH_DATA, n)) for n in ("groups.ini", "permissions.ini")]
    tags = set()
    for text in texts:
        tags.add(text[text.index(b"generation"):] if b"generation" in text else None)
    if not names and tags == {None}:
        return None
    assert len(names) == 2 and len(tags) == 1 and None not in tags, (names, texts)
    return int(tags.pop().split()[1])


def system_config(h):
    query = urllib.parse.urlencode({"ServerName": "System", "Resource": "Config"})
    return h.request("GET", "/SysAdmin/GetWebServerResource?" + query, auth=None)


def post_config(h, number):
    query = urllib.parse.urlencode({"ServerName": "System", "Resource": "Config"})
    body = CONFIG % (PROBE % (number // 256, number % 256))
    return h.request("POST", "/SysAdmin/SetWebServerResource?" + query, body=body,
                     headers={"Content-Type": "text/xml"}, auth=None)


def probe_number(initial, rendered):
    """The post whose probe host the rendered configuration holds (None
    before the first), after checking that the rest is as it was."""
    text = rendered.decode("utf-8")
    found = PROBE_PATTERN.findall(text)
    assert len(found) <= 1, text
    assert PROBE_PATTERN.sub("", text) == initial.decode("utf-8"), text
    return int(found[0][0]) * 256 + int(found[0][1]) if found else None


class KillLoopTest(unittest.TestCase):
    def test_sigkill_at_random_moments(self):
        seed = int(os.environ.get("ZORV_CRASH_SEED", random.SystemRandom().randrange(1 << 30)))
        print("kill loop seed %d" % seed, file=sys.stderr)
        rng = random.Random(seed)
        figures = {"rounds": 0, "imports answered": 0, "posts answered": 0,
                   "rounds with leftovers before the restart": 0, "leftover staged files": 0,
                   "leftover INI temporaries": 0,
                   "rounds whose import landed at the restart": 0}
        with Host(allow_anonymous=True) as h:
            c = Client(h)
            users = auth_data_file(h.root, "users.ini")
            generation = 0  # the last import sent
            config = 0      # the last configuration sent
            before_import = 0  # the import the store holds
            before_config = 0  # the post the configuration holds
            status, _, initial_config = system_config(h)
            self.assertEqual(status, 200)
            names_before = {os.path.relpath(os.path.join(d, n), h.root)
                            for d, _, ns in os.walk(h.root) for n in ns}
            for _ in range(ROUNDS):
                # The worker draws from its own generator, so that the seed
                # repeats the mix and the moments whatever the timing.
                mix = random.Random(rng.randrange(1 << 30))
                started = threading.Event()
                sent = {"imports": generation, "configs": config}
                # What was answered 200 has landed and is the least a
                # restart may show.
                answered = {"imports": 0, "posts": 0, "unexpected": [],
                            "last import": before_import, "last post": before_config}

                def traffic():
                    try:
                        while True:
                            if mix.random() < 0.6:
                                sent["imports"] += 1
                                envelope = generation_bundle(c, users, sent["imports"])
                                started.set()
                                status, headers, _ = c.import_(3, envelope)
                                if status != 200:
                                    answered["unexpected"].append(("import", status, headers))
                                answered["imports"] += 1
                                answered["last import"] = sent["imports"]
                            else:
                                sent["configs"] += 1
                                started.set()
                                status, headers, _ = post_config(h, sent["configs"])
                                if status != 200:
                                    answered["unexpected"].append(("post", status, headers))
                                answered["posts"] += 1
                                answered["last post"] = sent["configs"]
                    except (OSError, http.client.HTTPException):
                        return  # the kill

                worker = threading.Thread(target=traffic)
                worker.start()
                started.wait()
                # The moment of the kill is what the loop varies; nothing is
                # awaited here.
                threading.Event().wait(rng.uniform(0.0, 0.3))
                h.stop(signal.SIGKILL)
                worker.join()
                self.assertEqual(answered["unexpected"], [])
                figures["rounds"] += 1
                figures["imports answered"] += answered["imports"]
                figures["posts answered"] += answered["posts"]
                left = temporary_files(h.root)
                if left:
                    figures["rounds with leftovers before the restart"] += 1
                    figures["leftover INI temporaries"] += len(
                        [n for n in left if os.path.basename(n).startswith("ini$$.TMP")])
                    figures["leftover staged files"] += len(
                        [n for n in left if os.path.basename(n).startswith(".stage.")])
                record = os.path.exists(os.path.join(h.root, CERT_STORE, ".import-commit"))

                h.launch()
                self.assertEqual(temporary_files(h.root), [], "after the restart")
                after = store_generation(h.root)
                if record:
                    figures["rounds whose import landed at the restart"] += 1
                # One import's files, none older than the last answered.
                self.assertGreaterEqual(after or 0, answered["last import"])
                self.assertLessEqual(after or 0, sent["imports"])
                status, headers, body = system_config(h)
                self.assertEqual(status, 200, headers)
                shown = probe_number(initial_config, body) or 0
                self.assertGreaterEqual(shown, answered["last post"])
                self.assertLessEqual(shown, sent["configs"])
                generation, config = sent["imports"], sent["configs"]
                before_import, before_config = after or 0, shown
                # The user can still log in with the same password.
                self.assertEqual(h.request("GET", "/login")[0], 200)
            names_after = {os.path.relpath(os.path.join(d, n), h.root)
                           for d, _, ns in os.walk(h.root) for n in ns}
            extra = {n for n in names_after - names_before
                     if os.path.basename(n) not in ("pair.key", "pair.cer", ".import.lock")
                     and not n.endswith(".ini.lock") and not n.startswith(HISTORY)}
            self.assertEqual(extra, set())
        print("kill loop figures: %s" % figures, file=sys.stderr)


def is_root():
    return os.geteuid() == 0


def mount(*args):
    return subprocess.run(["mount"] + list(args), stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def umount(path):
    subprocess.run(["umount", "-l", path], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def snapshot(root):
    out = {}
    for rel in (STORE, AUTH_DATA):
        d = os.path.join(root, rel)
        for name in sorted(os.listdir(d)):
            if os.path.isfile(os.path.join(d, name)):
                out[os.path.join(rel, name)] = read(root, os.path.join(rel, name))
    return out


class FailingImportTest(unittest.TestCase):
    """Imports with the library's data whose writing fails: an error reply
    and every file of the store and the library as before."""

    def run_failing_import(self, prepare, undo, reply):
        with Host() as h:
            c = Client(h)
            users = auth_data_file(h.root, "users.ini")
            envelope = generation_bundle(c, users, 1)
            # Big enough to fill a small disk, in the middle of the import.
            files = [("server.cer", 1, b"new certificate"), ("big.key", 1, os.urandom(300000)),
                     ("server.key", 1, b"new key")]
            blocks = [auth_block(1, users), auth_block(2, os.urandom(200000)),
                      auth_block(3, b"[p]\n")]
            envelope = c.seal_container(pack_container(pack_payload(files, blocks)))
            mounted = prepare(self, h.root)
            try:
                before = snapshot(h.root)
                status, headers, _ = c.import_(3, envelope)
                self.assertEqual((status, headers.get("reason-phrase")), reply)
                self.assertEqual(snapshot(h.root), before)
                self.assertEqual(temporary_files(h.root), [])
            finally:
                undo(h.root, mounted)
            self.assertEqual(h.request("GET", "/login")[0], 200)

    def test_disk_full(self):
        if not is_root():
            self.skipTest("mounting a small file system needs root")
        for where in (AUTH_DATA, STORE):
            with self.subTest(full=where):
                def prepare(test, root, where=where):
                    d = os.path.join(root, where)
                    saved = {n: read(root, os.path.join(where, n)) for n in os.listdir(d)}
                    if not mount("-t", "tmpfs", "-o", "size=128k", "tmpfs", d):
                        test.skipTest("tmpfs cannot be mounted here")
                    for name, data in saved.items():
                        with open(os.path.join(d, name), "wb") as f:
                            f.write(data)
                    return d

                def undo(root, d):
                    umount(d)

                self.run_failing_import(prepare, undo, (500, FATAL))

    def test_read_only_directories(self):
        for where in (AUTH_DATA, STORE):
            with self.subTest(read_only=where):
                def prepare(test, root, where=where):
                    d = os.path.join(root, where)
                    if is_root():
                        # Root writes through permission bits: a read-only
                        # bind mount stands in for them.
                        if not (mount("--bind", d, d) and mount("-o", "remount,bind,ro", d)):
                            umount(d)
                            test.skipTest("bind mounts are not possible here")
                    else:
                        os.chmod(d, 0o555)
                    return d

                def undo(root, d):
                    if is_root():
                        umount(d)
                    else:
                        os.chmod(d, 0o755)

                self.run_failing_import(prepare, undo, (500, FATAL))


def gone_pid():
    """The id of a child that has exited and been reaped."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


class StartUpTest(unittest.TestCase):
    def test_start_removes_only_the_leftovers_of_gone_writers(self):
        gone, live = gone_pid(), os.getpid()
        appweb = os.path.dirname(SYSTEM_INI)
        planted = {
            os.path.join(appweb, "ini$$.TMP%d-abcdef" % gone): False,
            os.path.join(appweb, "ini$$.TMP%d-abcdef" % live): True,
            os.path.join(appweb, "ini$$.TMPabcdef"): True,  # no writer id
            os.path.join(appweb, "notes.TMP"): True,
            os.path.join(STORE, ".stage.%d.1.0000abcd.pair.key" % gone): False,
            os.path.join(STORE, ".stage.%d.1.0000abcd.pair.key" % live): True,
            os.path.join(AUTH_DATA, ".stage.%d.1.0000abcd.users.ini" % gone): False,
            os.path.join(STORE, "server.key.bak"): True,
        }

        def plant(root):
            for rel in planted:
                with open(os.path.join(root, rel), "wb") as f:
                    f.write(b"left over")

        with Host(setup=plant) as h:
            for rel, kept in planted.items():
                with self.subTest(rel):
                    self.assertEqual(os.path.exists(os.path.join(h.root, rel)), kept)


class RefusedImportTest(unittest.TestCase):
    def test_library_data_that_would_lock_everybody_out(self):
        with Host() as h:
            c = Client(h)
            users = auth_data_file(h.root, "users.ini")
            other = users.replace(b"admin", b"someone")
            cases = [
                ("no user", b""),
                ("comments only", b"; nobody\n"),
                ("no usable hash", b'admin = "not a hash"\n'),
                ("the requesting user is missing", other),
            ]
            for why, table in cases:
                with self.subTest(why):
                    before = snapshot(h.root)
                    blocks = [auth_block(1, table), auth_block(2, b"[g]\n"), auth_block(3, b"")]
                    envelope = c.seal_container(pack_container(pack_payload(
                        [("server.key", 1, b"new key")], blocks)))
                    status, headers, _ = c.import_(3, envelope)
                    self.assertEqual((status, headers.get("reason-phrase")), (500, AUTH_ERROR))
                    self.assertEqual(snapshot(h.root), before)
                    self.assertEqual(h.request("GET", "/login")[0], 200)


class StoreNameTest(unittest.TestCase):
    def test_odd_store_entries_do_not_break_the_export(self):
        def odd_store(root):
            d = os.path.join(root, STORE)
            os.mkdir(os.path.join(d, "x.key"))
            with open(os.path.join(d, "\u00e9t\u00e9.key"), "wb") as f:
                f.write(b"summer")
            os.symlink("server.cer", os.path.join(d, "link.cer"))

        with Host(setup=odd_store) as h:
            c = Client(h)
            status, headers, body = c.export(1)
            self.assertEqual(status, 200, headers)
            _, files, _ = c.open_export(body)
            self.assertEqual([f[0] for f in files],
                             ["server.key", "\u00e9t\u00e9.key", "link.cer", "server.cer"])
            self.assertEqual(files[1][3], b"summer")

    def test_import_names(self):
        with Host() as h:
            c = Client(h)
            with self.subTest("a UTF-8 name is written as it is"):
                envelope = c.seal_container(pack_container(pack_payload(
                    [("\u00e9t\u00e9.key", 1, b"summer")])))
                status, headers, _ = c.import_(1, envelope)
                self.assertEqual(status, 200, headers)
                self.assertEqual(read(h.root, os.path.join(STORE, "\u00e9t\u00e9.key")), b"summer")
            with self.subTest("4097 files are one too many"):
                before = snapshot(h.root)
                files = [("f%d.cer" % i, 1, b"") for i in range(4097)]
                envelope = c.seal_container(pack_container(pack_payload(files)))
                status, headers, _ = c.import_(1, envelope)
                self.assertEqual((status, headers.get("reason-phrase")), (500, FATAL))
                self.assertEqual(snapshot(h.root), before)


if __name__ == "__main__":
    unittest.main()
