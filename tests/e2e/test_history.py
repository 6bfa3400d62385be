"""The change journal through wshost: a record for each kind of change and
none for a refusal, no secret in its files, restores byte for byte, the
version check between two clients and between two wshost processes on one
system root, and a kill loop after which the journal and the configuration
file always agree.

The kill loop is seeded (ZORV_CRASH_SEED, printed) and its length is
ZORV_HISTORY_ROUNDS; its figures go to standard error."""

import hashlib
import http.client
import json
import os
import random
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

from harness import WSHOST, Host, wait_for_port_file
from test_apikey import seal as seal_key
from test_apikey import urlsafe
from test_certs import Client, pack_container, pack_payload

ROUNDS = int(os.environ.get("ZORV_HISTORY_ROUNDS", "30"))
SYSTEM_INI = os.path.join("etc", "pellar", "appweb", "ZorvSystemWebServer.ini")
HISTORY = os.path.join("var", "local", "pellar", "sysadmin", "history")
XML = {"Content-Type": "text/xml"}
CONFLICT_TAIL = ". Result 16. Message: Version conflict"


def host_xml(name, address="127.0.0.1", port=9000, remove=False):
    if remove:
        inner = '<VirtualHost HostName="%s" Remove="true"/>\n' % name
    else:
        inner = ('<VirtualHost HostIP="%s" HostPort="%d" HostName="%s">\n'
                 '<SSL Enabled="false">\n</SSL>\n</VirtualHost>\n' % (address, port, name))
    return '<?xml version="1.0" encoding="utf-8"?>\n<WebServerConfig>\n%s</WebServerConfig>\n' % inner


def query(**inputs):
    return urllib.parse.urlencode(inputs)


def get_config(h, server="System"):
    return h.request("GET", "/SysAdmin/GetWebServerResource?" +
                     query(ServerName=server, Resource="Config"))


def post_config(h, body, version=None, server="System"):
    inputs = {"ServerName": server, "Resource": "Config"}
    if version is not None:
        inputs["Version"] = version
    return h.request("POST", "/SysAdmin/SetWebServerResource?" + query(**inputs), body=body,
                     headers=XML)


def history(h, **inputs):
    status, headers, body = h.request("GET", "/SysAdmin/GetChangeHistory?" + query(**inputs))
    assert status == 200, (status, headers)
    assert headers["content-type"].startswith("application/json"), headers
    return json.loads(body)


def record(h, seq):
    status, headers, body = h.request("GET", "/SysAdmin/GetChangeRecord?" + query(Sequence=seq))
    assert status == 200, (status, headers)
    return json.loads(body)


def file_version(root):
    with open(os.path.join(root, SYSTEM_INI), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def journal_bytes(root):
    out = b""
    directory = os.path.join(root, HISTORY)
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            out += f.read()
    return out


class SecondHost:
    """Another wshost on the system root of h (the controller may run the
    plug-in in several processes); request() like the harness's."""

    def __init__(self, h):
        self.h = h
        self.proc = None
        self.port = None
        self.tmp = tempfile.mkdtemp(prefix="zorv-second-", dir=h.tmp)

    def launch(self):
        port_file = os.path.join(self.tmp, "port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        self.log = open(os.path.join(self.tmp, "wshost.log"), "ab")
        self.proc = subprocess.Popen(
            [WSHOST, "--sysroot", self.h.root, "--listen", "127.0.0.1:0", "--port-file",
             port_file], stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        self.port = wait_for_port_file(
            self.proc, port_file, lambda: AssertionError("second wshost exited"),
            lambda: AssertionError("second wshost did not listen"))

    def stop(self, sig=signal.SIGTERM):
        if self.proc is not None:
            self.proc.send_signal(sig)
            self.proc.wait(60)
            self.log.close()
            code = self.proc.returncode
            self.proc = None
            return code
        return None

    def request(self, method, path, body=None, headers=None):
        saved = self.h.port
        # The harness's request() with this host's port.
        try:
            self.h.port = self.port
            return self.h.request(method, path, body=body, headers=headers)
        finally:
            self.h.port = saved


class RecordsTest(unittest.TestCase):
    def test_a_record_for_each_change_and_none_for_refusals(self):
        with Host() as h:
            c = Client(h)
            status, headers, _ = get_config(h)
            self.assertEqual(status, 200)
            version = headers["etag"].strip('"')
            self.assertEqual(headers["etag"], '"%s"' % file_version(h.root))

            def service(command, name=""):
                return h.request("GET", "/SysAdmin/Service?" +
                                 query(Command=command, Command_Data=name))

            key_text = b"FIRSTPART:SECRETSECOND:4711"
            sealed_key = urlsafe(seal_key(h.password.encode(), key_text))
            bundle = c.seal_container(pack_container(pack_payload(
                [("journal.key", 1, b"PRIVATE KEY BYTES\n"), ("journal.cer", 1, b"CERT\n")])))
            # (what it is, the request, the status, whether it is recorded)
            steps = [
                ("a post", lambda: post_config(h, host_xml("shop"), version), 200, True),
                ("a post based on an old version",
                 lambda: post_config(h, host_xml("late"), version), 412, False),
                ("a version that is none", lambda: post_config(h, host_xml("x"), "abc"), 400, False),
                ("a document that is not XML", lambda: post_config(h, "<oops"), 500, False),
                ("a post to no server", lambda: post_config(h, host_xml("x"), None, "Nowhere"),
                 500, False),
                ("switching the application server", lambda: h.request(
                    "POST", "/SysAdmin/SetWebServerResource?" +
                    query(ServerName="Application64", Resource="IsEnabled"), body="true"),
                 200, True),
                ("switching System", lambda: h.request(
                    "POST", "/SysAdmin/SetWebServerResource?" +
                    query(ServerName="System", Resource="IsEnabled"), body="true"), 500, False),
                ("the 64/32 toggle", lambda: h.request("GET", "/SysAdmin/ToggleAppServers"),
                 500, False),
                ("pause", lambda: service(3, "DataLogger"), 200, True),
                ("resume", lambda: service(5, "DataLogger"), 200, True),
                ("reset", lambda: service(7, "DataLogger"), 200, True),
                ("pause all", lambda: service(4), 200, True),
                ("resume all", lambda: service(6), 200, True),
                ("reset all", lambda: service(8), 200, True),
                ("delete", lambda: service(2, "Diagnostics"), 200, True),
                ("an unknown service", lambda: service(3, "NoSuchService"), 404, False),
                ("a status read", lambda: service(13, "DataLogger"), 200, False),
                ("a key", lambda: h.request("GET", "/SysAdmin/SetWSAPIKey?_d=" + sealed_key),
                 200, True),
                ("a key that does not open", lambda: h.request(
                    "GET", "/SysAdmin/SetWSAPIKey?_d=" + urlsafe(b"x" * 60)), 400, False),
                ("an import", lambda: c.import_(1, bundle), 200, True),
                ("an import without a bundle", lambda: c.import_(1), 400, False),
                ("an import that does not open", lambda: c.import_(1, b"\0" * 64), 500, False),
            ]
            recorded = 0
            for what, send, expected, recorded_step in steps:
                with self.subTest(what):
                    status, headers, _ = send()
                    self.assertEqual(status, expected, headers)
                    recorded += recorded_step
                    self.assertEqual(history(h)["total"], recorded)

            listed = history(h, Limit=200)["records"]
            self.assertEqual([(r["command"], r["kind"], r["target"], r["summary"]) for r in listed],
                             [("SetZorvWebCer", "import", "", "Imported certificates"),
                              ("SetWSAPIKey", "apikey", "", "API key changed"),
                              ("Service:2", "service", "Diagnostics", "Deleted service Diagnostics"),
                              ("Service:8", "service", "", "Reset all services"),
                              ("Service:6", "service", "", "Resumed all services"),
                              ("Service:4", "service", "", "Paused all services"),
                              ("Service:7", "service", "DataLogger", "Reset service DataLogger"),
                              ("Service:5", "service", "DataLogger", "Resumed service DataLogger"),
                              ("Service:3", "service", "DataLogger", "Paused service DataLogger"),
                              ("SetWebServerResource", "appserver", "Application64",
                               "Enabled Application64"),
                              ("SetWebServerResource", "config", "System",
                               "Posted configuration of System (7 lines added, 0 removed)")])
            # Increasing, never reused (a refusal after its record was begun
            # leaves a gap).
            seqs = [r["seq"] for r in listed]
            self.assertEqual(seqs, sorted(set(seqs), reverse=True))
            for r in listed:
                self.assertEqual(r["user"], "admin")
                self.assertRegex(r["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
                self.assertEqual(r["restorable"], r["kind"] == "config")

            # Filters and pages.
            self.assertEqual([r["seq"] for r in history(h, ServerName="system")["records"]],
                             [seqs[-1]])
            self.assertEqual([r["seq"] for r in history(h, ServerName="Application64")["records"]],
                             [seqs[-2]])
            self.assertEqual([r["seq"] for r in history(h, ServiceName="DataLogger")["records"]],
                             seqs[-5:-2])
            page = history(h, Offset=2, Limit=3)
            self.assertEqual(page["total"], 11)
            self.assertEqual([r["seq"] for r in page["records"]], seqs[2:5])
            self.assertEqual(history(h, Offset=20)["records"], [])
            for bad in ({"Limit": "0"}, {"Limit": "201"}, {"Offset": "-1"}, {"Limit": "ten"}):
                with self.subTest(bad=bad):
                    status, headers, _ = h.request(
                        "GET", "/SysAdmin/GetChangeHistory?" + query(**bad))
                    self.assertEqual((status, headers.get("reason-phrase")), (400, "Bad parameter"))

            # One record each.
            post = record(h, seqs[-1])
            self.assertEqual(post["beforeVersion"], version)
            self.assertIn('+<VirtualHost HostIP="127.0.0.1" HostPort="9000" HostName="shop">',
                          post["documentDiff"])
            self.assertIn('= "shop"', post["iniDiff"])
            self.assertTrue(post["iniDiff"].startswith("--- before\n+++ after\n@@ "))
            imported = record(h, seqs[0])
            store = os.path.join(h.root, "var", "local", "pellar", "certstore", "server_certs")
            files = {f["name"]: f for f in imported["files"]}
            with open(os.path.join(store, "journal.key"), "rb") as f:
                key_bytes = f.read()
            self.assertEqual(files["server_certs/journal.key"],
                             {"name": "server_certs/journal.key", "sizeBefore": None,
                              "sha256Before": None, "sizeAfter": len(key_bytes),
                              "sha256After": hashlib.sha256(key_bytes).hexdigest()})
            self.assertNotIn("iniDiff", record(h, seqs[1]))
            for seq, reply in ((str(seqs[0] + 1), (404, "Change record not found")),
                               ("x", (400, "Bad parameter")), ("", (400, "Bad parameter"))):
                status, headers, _ = h.request("GET", "/SysAdmin/GetChangeRecord?Sequence=" + seq)
                self.assertEqual((status, headers.get("reason-phrase")), reply)

            # No secret anywhere in the journal, and nobody else may read it.
            everything = journal_bytes(h.root)
            for secret in (b"FIRSTPART", b"SECRETSECOND", b"4711", h.password.encode(),
                           sealed_key.encode(), b"PRIVATE KEY BYTES"):
                self.assertNotIn(secret, everything)
            directory = os.path.join(h.root, HISTORY)
            self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o700)
            for name in os.listdir(directory):
                self.assertEqual(stat.S_IMODE(os.stat(os.path.join(directory, name)).st_mode),
                                 0o600, name)

    def test_restore_puts_back_the_bytes_and_is_recorded(self):
        with Host() as h:
            with open(os.path.join(h.root, SYSTEM_INI), "rb") as f:
                original = f.read()
            self.assertEqual(post_config(h, host_xml("one"))[0], 200)
            status, headers, _ = post_config(h, host_xml("two"))
            self.assertEqual(status, 200)
            latest = headers["etag"].strip('"')
            with open(os.path.join(h.root, SYSTEM_INI), "rb") as f:
                after_two = f.read()

            def restore(**inputs):
                return h.request("POST", "/SysAdmin/RestoreWebServerConfig?" + query(**inputs))

            status, headers, _ = restore(ServerName="System", Sequence=1, Version=latest)
            self.assertEqual(status, 200, headers)
            restored = headers["etag"]
            with open(os.path.join(h.root, SYSTEM_INI), "rb") as f:
                self.assertEqual(f.read(), original)
            self.assertEqual(headers["etag"], '"%s"' % hashlib.sha256(original).hexdigest())
            newest = history(h)["records"][0]
            self.assertEqual((newest["seq"], newest["command"], newest["summary"]),
                             (3, "RestoreWebServerConfig", "Restored System to before change 1"))
            self.assertEqual(record(h, 3)["afterVersion"], hashlib.sha256(original).hexdigest())

            status, headers, _ = restore(ServerName="system", Sequence=2, Side="after")
            self.assertEqual(status, 200, headers)
            with open(os.path.join(h.root, SYSTEM_INI), "rb") as f:
                self.assertEqual(f.read(), after_two)
            self.assertEqual(history(h)["records"][0]["summary"],
                             "Restored System to after change 2")

            status, headers, _ = restore(ServerName="System", Sequence=1, Version=restored)
            self.assertEqual(status, 412)
            self.assertRegex(headers["reason-phrase"],
                             r"^Configuration changed by admin at \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"
                             + CONFLICT_TAIL.replace(".", r"\.") + "$")
            self.assertEqual(h.request("GET", "/SysAdmin/Service?Command=3&Command_Data=DataLogger")[0],
                             200)
            for inputs, reply in (
                    ({"ServerName": "System", "Sequence": 5}, (400, "Bad parameter")),
                    ({"ServerName": "Application64", "Sequence": 1}, (400, "Bad parameter")),
                    ({"ServerName": "System", "Sequence": 1, "Side": "middle"},
                     (400, "Bad parameter")),
                    ({"ServerName": "System"}, (400, "Bad parameter")),
                    ({"ServerName": "System", "Sequence": 99}, (404, "Change record not found"))):
                with self.subTest(inputs=inputs):
                    before = history(h)["total"]
                    status, headers, _ = restore(**inputs)
                    self.assertEqual((status, headers.get("reason-phrase")), reply)
                    self.assertEqual(history(h)["total"], before)
            with open(os.path.join(h.root, SYSTEM_INI), "rb") as f:
                self.assertEqual(f.read(), after_two)


class VersionTest(unittest.TestCase):
    def test_of_parallel_posts_on_one_version_exactly_one_succeeds(self):
        with Host() as h:
            version = get_config(h)[1]["etag"]  # with its quotes: allowed
            replies = [None] * 8
            gate = threading.Barrier(len(replies))

            def send(i):
                gate.wait()
                replies[i] = post_config(h, host_xml("racer%d" % i), version)

            threads = [threading.Thread(target=send, args=(i,)) for i in range(len(replies))]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            statuses = sorted(r[0] for r in replies)
            self.assertEqual(statuses, [200] + [412] * (len(replies) - 1))
            for status, headers, _ in replies:
                if status == 412:
                    self.assertRegex(headers["reason-phrase"],
                                     r"^Configuration changed by admin at .*Z" +
                                     CONFLICT_TAIL.replace(".", r"\.") + "$")
            self.assertEqual(history(h)["total"], 1)
            body = get_config(h)[2].decode()
            self.assertEqual(sum(("racer%d" % i) in body for i in range(len(replies))), 1)

            # A change outside the service is named as such.
            current = get_config(h)[1]["etag"]
            with open(os.path.join(h.root, SYSTEM_INI), "ab") as f:
                f.write(b"; edited by hand\n")
            status, headers, _ = post_config(h, host_xml("late"), current)
            self.assertEqual(status, 412)
            self.assertEqual(headers["reason-phrase"],
                             "Configuration changed outside the service" + CONFLICT_TAIL)
            self.assertEqual(history(h)["total"], 1)

            # Application and Application64 name one file: a change under
            # either name is the one a stale post under the other is told of.
            stale = get_config(h, "Application64")[1]["etag"]
            self.assertEqual(post_config(h, host_xml("app"), stale, "Application64")[0], 200)
            status, headers, _ = post_config(h, host_xml("app2"), stale, "application")
            self.assertEqual(status, 412)
            self.assertTrue(headers["reason-phrase"].startswith("Configuration changed by admin at "),
                            headers)

    def test_two_hosts_on_one_root_lose_no_update(self):
        with Host() as h:
            second = SecondHost(h)
            second.launch()
            try:
                names = ["host%02d" % i for i in range(30)]

                def run_all(make_body):
                    replies = {}
                    gate = threading.Barrier(len(names))

                    def send(i, name):
                        gate.wait()
                        target = h if i % 2 == 0 else second
                        replies[name] = target.request("POST", "/SysAdmin/SetWebServerResource?" +
                                                       query(ServerName="System", Resource="Config"),
                                                       body=make_body(i, name), headers=XML)

                    threads = [threading.Thread(target=send, args=(i, n))
                               for i, n in enumerate(names)]
                    for t in threads:
                        t.start()
                    for t in threads:
                        t.join()
                    self.assertEqual({n: r[0] for n, r in replies.items()},
                                     {n: 200 for n in names})

                run_all(lambda i, name: host_xml(name, port=10000 + i))
                body = get_config(h)[2].decode()
                self.assertEqual([n for n in names if 'HostName="%s"' % n not in body], [])
                run_all(lambda i, name: host_xml(name, remove=True))
                body = second.request("GET", "/SysAdmin/GetWebServerResource?" +
                                      query(ServerName="System", Resource="Config"))[2].decode()
                self.assertEqual([n for n in names if 'HostName="%s"' % n in body], [])

                # Sixty records, each starting where the one before ended.
                records = [record(h, r["seq"]) for r in reversed(history(h, Limit=200)["records"])]
                self.assertEqual(len(records), 60)
                for earlier, later in zip(records, records[1:]):
                    self.assertEqual(later["beforeVersion"], earlier["afterVersion"])
                self.assertEqual(records[-1]["afterVersion"], file_version(h.root))
            finally:
                self.assertEqual(second.stop(), 0)


class KillLoopTest(unittest.TestCase):
    def test_journal_and_file_agree_after_sigkill(self):
        seed = int(os.environ.get("ZORV_CRASH_SEED", random.SystemRandom().randrange(1 << 30)))
        print("history kill loop seed %d" % seed, file=sys.stderr)
        rng = random.Random(seed)
        figures = {"rounds": 0, "posts answered": 0, "restores answered": 0,
                   "records": 0, "rounds with a pending record settled": 0}
        with Host() as h:
            second = SecondHost(h)
            second.launch()
            initial = file_version(h.root)
            sent_total = 0
            answered_total = 0
            try:
                for _ in range(ROUNDS):
                    mix = random.Random(rng.randrange(1 << 30))
                    started = threading.Event()
                    counts = {"sent": 0, "answered": 0, "restores": 0, "unexpected": []}

                    def traffic(target, tag):
                        try:
                            while True:
                                counts["sent"] += 1
                                started.set()
                                if mix.random() < 0.2 and counts["answered"]:
                                    # Restores go through the same lock and journal.
                                    last = history(h, ServerName="System", Limit=1)["records"]
                                    status, headers, _ = target.request(
                                        "POST", "/SysAdmin/RestoreWebServerConfig?" +
                                        query(ServerName="System", Sequence=last[0]["seq"]))
                                    counts["restores"] += status == 200
                                else:
                                    status, headers, _ = target.request(
                                        "POST", "/SysAdmin/SetWebServerResource?" +
                                        query(ServerName="System", Resource="Config"),
                                        body=host_xml("probe", "10.1.%d.%d" % (
                                            mix.randrange(256), mix.randrange(256)),
                                            port=9100 + tag), headers=XML)
                                if status != 200:
                                    counts["unexpected"].append((status, headers))
                                counts["answered"] += 1
                        except (OSError, http.client.HTTPException, AssertionError):
                            return  # the kill

                    workers = [threading.Thread(target=traffic, args=(h, 0)),
                               threading.Thread(target=traffic, args=(second, 1))]
                    for w in workers:
                        w.start()
                    started.wait()
                    threading.Event().wait(rng.uniform(0.0, 0.3))
                    h.stop(signal.SIGKILL)
                    second.stop(signal.SIGKILL)
                    for w in workers:
                        w.join()
                    self.assertEqual(counts["unexpected"], [])
                    figures["rounds"] += 1
                    figures["posts answered"] += counts["answered"] - counts["restores"]
                    figures["restores answered"] += counts["restores"]
                    directory = os.path.join(h.root, HISTORY)
                    index = ""
                    if os.path.exists(os.path.join(directory, "index")):
                        with open(os.path.join(directory, "index")) as f:
                            index = f.read()
                    if "\nP\t" in index:
                        figures["rounds with a pending record settled"] += 1

                    h.launch()
                    second.launch()
                    sent_total += counts["sent"]
                    answered_total += counts["answered"]
                    listed = history(h, ServerName="System", Limit=200)
                    # Every change answered is recorded, none that was not sent.
                    self.assertGreaterEqual(listed["total"], min(answered_total, 200))
                    self.assertLessEqual(listed["total"], sent_total)
                    # The records make one chain that ends at the file as it is.
                    chain = [record(h, r["seq"]) for r in reversed(listed["records"])]
                    if chain:
                        self.assertEqual(chain[-1]["afterVersion"], file_version(h.root))
                        if len(chain) == listed["total"] and listed["total"] < 200:
                            self.assertEqual(chain[0]["beforeVersion"], initial)
                    else:
                        self.assertEqual(file_version(h.root), initial)
                    for earlier, later in zip(chain, chain[1:]):
                        self.assertEqual(later["beforeVersion"], earlier["afterVersion"])
                    # The journal's folder comes with the first change; a
                    # kill before any leaves none.
                    left = os.listdir(directory) if os.path.isdir(directory) else []
                    self.assertEqual([n for n in left if n.endswith(".tmp")], [])
                    figures["records"] = listed["total"]
            finally:
                second.stop()
        print("history kill loop figures: %s" % figures, file=sys.stderr)


if __name__ == "__main__":
    unittest.main()
