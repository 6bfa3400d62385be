"""wshost end to end: the credential cache, the per-address budget of failed
password checks, and GET /metrics.

Clients at other loopback addresses (127.0.0.2, ...) bind their end of the
connection there, so that the host sees them as other machines."""

import base64
import concurrent.futures
import http.client
import os
import re
import socket
import subprocess
import threading
import time
import unittest

from harness import BUILD_DIR, REQUEST_TIMEOUT
from test_host import SharedHost

USER_TOOL = os.path.join(BUILD_DIR, "bin", "zorvauth-user")
WAIT = 60.0


def request_from(h, source, path, auth, method="GET"):
    """One request from the loopback address source; (status, headers, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", h.port, timeout=REQUEST_TIMEOUT,
                                      source_address=(source, 0))
    try:
        headers = {}
        if auth:
            token = base64.b64encode(("%s:%s" % auth).encode("utf-8")).decode("ascii")
            headers["Authorization"] = "Basic " + token
        conn.request(method, path, headers=headers)
        resp = conn.getresponse()
        return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
    finally:
        conn.close()


SAMPLE = re.compile(r'^([a-zA-Z_:][a-zA-Z0-9_:]*)(?:\{(.*)\})? (\S+)$')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"(,|$)')


def parse_metrics(text):
    """Prometheus text format -> {(name, ((label, value), ...)): float}.

    Fails on a line that is neither a comment nor a well-formed sample, on a
    sample whose family has no # TYPE before it, and on a series given twice."""
    samples = {}
    types = {}
    assert text.endswith("\n"), "no final line feed"
    for line in text.splitlines():
        if line.startswith("# HELP "):
            continue
        if line.startswith("# TYPE "):
            _, _, name, kind = line.split(" ")
            assert kind in ("counter", "gauge", "histogram"), line
            assert name not in types, "family announced twice: " + line
            types[name] = kind
            continue
        m = SAMPLE.match(line)
        assert m, "not a sample: %r" % line
        name, labels_text, value = m.groups()
        family = name
        if family not in types:
            family = re.sub(r"_(bucket|sum|count)$", "", name)
        assert types.get(family), "sample before its # TYPE: %r" % line
        labels = []
        rest = labels_text or ""
        while rest:
            lm = LABEL.match(rest)
            assert lm, "bad labels in %r" % line
            labels.append((lm.group(1), lm.group(2)))
            rest = rest[lm.end():]
        key = (name, tuple(labels))
        assert key not in samples, "series twice: %r" % line
        samples[key] = float(value)
    return samples


class Metrics:
    def __init__(self, text):
        self.samples = parse_metrics(text)

    def get(self, name, **labels):
        for (n, ls), v in self.samples.items():
            if n == name and dict(ls) == labels:
                return v
        return 0.0

    def series(self, name):
        return [(dict(ls), v) for (n, ls), v in self.samples.items() if n == name]


class HostFixture(SharedHost):
    def metrics(self):
        status, headers, body = self.h.request("GET", "/metrics")
        self.assertEqual(status, 200, body)
        self.assertTrue(headers.get("content-type", "").startswith("text/plain"), headers)
        return Metrics(body.decode("utf-8"))

    def user_tool(self, *args, password=None):
        env = dict(os.environ, ZORVSYSROOT=self.h.root)
        done = subprocess.run([USER_TOOL] + list(args), env=env,
                              input=None if password is None else password + "\n",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)


class CredentialCache(HostFixture):
    def test_changes_of_the_user_table_count_at_once(self):
        before = self.metrics().get("wshost_auth_cache_hits_total")
        for _ in range(3):
            status, _, _ = self.h.request("GET", "/Test/Auth")
            self.assertEqual(status, 200)
        self.assertGreaterEqual(self.metrics().get("wshost_auth_cache_hits_total") - before, 3,
                                "repeated credentials are answered from the cache")

        self.user_tool("add", "ops", password="first pw")
        steps = [
            ("new user", None, [("first pw", 200), ("first pw", 200), ("other", 401)]),
            ("password changed", ("passwd", "ops", "second pw"),
             [("first pw", 401), ("second pw", 200), ("second pw", 200)]),
            ("user removed", ("remove", "ops", None), [("second pw", 401)]),
        ]
        for why, change, tries in steps:
            with self.subTest(why):
                if change:
                    command, name, password = change
                    self.user_tool(command, name, password=password)
                for password, expected in tries:
                    status, _, _ = self.h.request("GET", "/Test/Auth", auth=("ops", password))
                    self.assertEqual(status, expected, password)
        status, _, _ = self.h.request("GET", "/Test/Auth")
        self.assertEqual(status, 200, "the other user is still let in")


class FailureBudget(HostFixture):
    def test_a_guessing_address_gets_429_and_others_are_served(self):
        guesser = "127.0.0.2"
        # Ten failures, and then as many as have drained meanwhile (one each
        # six seconds), are answered 401; the next one 429.
        refused = 0
        while True:
            status, headers, _ = request_from(self.h, guesser, "/Test/Auth",
                                              ("admin", "guess%d" % refused))
            if status != 401:
                break
            refused += 1
            self.assertLessEqual(refused, 20)
        self.assertGreaterEqual(refused, 10)
        self.assertEqual(status, 429)
        for why, auth in (("right password", (self.h.user, self.h.password)),
                          ("login", (self.h.user, self.h.password))):
            with self.subTest(why):
                path = "/login" if why == "login" else "/Test/Auth"
                status, headers, _ = request_from(self.h, guesser, path, auth)
                self.assertEqual(status, 429)
                self.assertRegex(headers.get("retry-after", ""), r"^[1-9][0-9]*$")
                self.assertLessEqual(int(headers["retry-after"]), 60)
        for client in ("127.0.0.3", "127.0.0.1"):
            with self.subTest(client=client):
                status, _, _ = request_from(self.h, client, "/Test/Auth",
                                            (self.h.user, self.h.password))
                self.assertEqual(status, 200)
        m = self.metrics()
        self.assertGreaterEqual(m.get("wshost_auth_throttled_total"), 3)
        self.assertGreaterEqual(m.get("wshost_auth_failures_total"), 10)
        self.assertGreaterEqual(sum(v for labels, v in m.series("wshost_requests_total")
                                    if labels["status"] == "429"), 3)

    def test_an_address_over_its_budget_gets_429_even_for_remembered_credentials(self):
        right = (self.h.user, self.h.password)
        friend, guesser = "127.0.0.7", "127.0.0.6"
        # Remembered: the second right request is answered from the cache (as
        # is the request for the figures, with the same credentials).
        self.assertEqual(request_from(self.h, friend, "/Test/Auth", right)[0], 200)
        hits = self.metrics().get("wshost_auth_cache_hits_total")
        self.assertEqual(request_from(self.h, friend, "/Test/Auth", right)[0], 200)
        self.assertEqual(self.metrics().get("wshost_auth_cache_hits_total"), hits + 2)
        for i in range(30):
            status = request_from(self.h, guesser, "/Test/Auth", ("admin", "wrong%d" % i))[0]
            if status != 401:
                break
        self.assertEqual(status, 429)
        # The cache would answer the guesser's tries at full speed otherwise.
        status, headers, _ = request_from(self.h, guesser, "/Test/Auth", right)
        self.assertEqual(status, 429)
        self.assertRegex(headers.get("retry-after", ""), r"^[1-9][0-9]*$")
        self.assertEqual(request_from(self.h, friend, "/Test/Auth", right)[0], 200)


class SharedBudget(HostFixture):
    # Without the cache every right password is a full check too: the
    # client's recent right password, not the cache, keeps it served.
    HOST_KW = {"args": ["--auth-cache-seconds", "0"]}

    def test_guesses_from_many_addresses_share_one_budget(self):
        client = "127.0.0.1"
        right = (self.h.user, self.h.password)
        self.assertEqual(request_from(self.h, client, "/Test/Auth", right)[0], 200)
        guessers = ["127.%d.%d.%d" % (20 + i // 65536, i // 256 % 256, i % 256)
                    for i in range(1, 201)]
        client_statuses = []
        done = threading.Event()

        def legitimate():
            while not done.is_set():
                client_statuses.append(request_from(self.h, client, "/Test/Auth", right)[0])

        def guess(source):
            status, headers, _ = request_from(self.h, source, "/Test/Auth", ("admin", "guess"))
            return status, headers.get("retry-after")

        started = time.monotonic()
        worker = threading.Thread(target=legitimate)
        worker.start()
        try:
            with concurrent.futures.ThreadPoolExecutor(64) as pool:
                results = list(pool.map(guess, guessers))
        finally:
            done.set()
            worker.join(WAIT)
        elapsed = time.monotonic() - started
        statuses = [status for status, _ in results]
        # One guess from each address, so no address's own budget is reached;
        # the shared one lets 20 through at once and 10 a second after that.
        self.assertEqual(set(statuses) - {401, 429}, set(), statuses)
        self.assertLessEqual(statuses.count(401), 20 + 10 * (elapsed + 1), (elapsed, statuses))
        self.assertTrue(all(re.fullmatch(r"[1-9][0-9]*", retry or "")
                            for status, retry in results if status == 429), results)
        self.assertTrue(client_statuses)
        self.assertEqual(set(client_statuses), {200})
        m = self.metrics()
        self.assertEqual(m.get("wshost_auth_throttled_total"), statuses.count(429))
        self.assertEqual(m.get("wshost_auth_failures_total"), statuses.count(401))


class WithoutCache(HostFixture):
    HOST_KW = {"args": ["--auth-cache-seconds", "0"]}

    def test_every_check_is_a_full_one(self):
        for _ in range(3):
            self.assertEqual(self.h.request("GET", "/Test/Auth")[0], 200)
        self.assertEqual(self.metrics().get("wshost_auth_cache_hits_total"), 0)

    def test_right_passwords_do_not_use_up_the_budget(self):
        # Every right password here is a full check; each gives its try back,
        # so nine typos between them stay under the budget of ten.
        client = "127.0.0.4"
        for i in range(9):
            self.assertEqual(request_from(self.h, client, "/Test/Auth", ("admin", "typo"))[0],
                             401, i)
            self.assertEqual(request_from(self.h, client, "/Test/Auth",
                                          (self.h.user, self.h.password))[0], 200, i)


class MetricsEndpoint(HostFixture):
    HOST_KW = {"allow_anonymous": True}

    def test_credentials_are_required(self):
        for why, auth in (("none", None), ("wrong", ("admin", "nope"))):
            with self.subTest(why):
                status, headers, _ = self.h.request("GET", "/metrics", auth=auth)
                self.assertEqual(status, 401)
                self.assertIn("www-authenticate", headers)
        status, headers, _ = self.h.request("POST", "/metrics")
        self.assertEqual(status, 405)

    def test_figures(self):
        for i in range(5):
            self.assertEqual(self.h.request("GET", "/Test/Echo?Text=%d" % i)[0], 200)
        self.assertEqual(self.h.request("GET", "/Test/Throw")[0], 500)
        self.assertEqual(self.h.request("GET", "/Nowhere/x")[0], 404)

        m = self.metrics()
        self.assertGreaterEqual(m.get("wshost_requests_total", service="Test", command="Echo",
                                      status="200"), 5)
        self.assertGreaterEqual(m.get("wshost_requests_total", service="Test", command="other",
                                      status="500"), 1)
        self.assertGreaterEqual(m.get("wshost_requests_total", service="unknown",
                                      command="other", status="404"), 1)

        buckets = [(ls["le"], v) for ls, v in m.series("wshost_request_duration_seconds_bucket")
                   if ls["service"] == "Test"]
        self.assertEqual(buckets[-1][0], "+Inf")
        bounds = [float(le) for le, _ in buckets[:-1]]
        self.assertEqual(bounds, sorted(bounds))
        counts = [v for _, v in buckets]
        self.assertEqual(counts, sorted(counts), "buckets are cumulative")
        self.assertEqual(counts[-1], m.get("wshost_request_duration_seconds_count", service="Test"))
        self.assertGreaterEqual(counts[-1], 6)
        self.assertGreater(m.get("wshost_request_duration_seconds_sum", service="Test"), 0)

        self.assertGreaterEqual(m.get("wshost_open_connections"), 1, "this request's own")
        for name in ("wshost_auth_failures_total", "wshost_auth_throttled_total",
                     "wshost_auth_cache_hits_total", "wshost_request_bodies_held",
                     "wshost_request_body_bytes_held"):
            self.assertIn((name, ()), m.samples)

    def test_a_body_in_transit_is_counted_until_its_connection_ends(self):
        def held():
            m = self.metrics()
            return (m.get("wshost_request_bodies_held"), m.get("wshost_request_body_bytes_held"),
                    m.get("wshost_open_connections"))

        def wait_for(condition):
            deadline = time.monotonic() + WAIT
            while True:
                figures = held()
                if condition(*figures):
                    return figures
                self.assertLess(time.monotonic(), deadline, figures)
                time.sleep(0.02)

        wait_for(lambda bodies, size, conns: bodies == 0)
        s = socket.create_connection(("127.0.0.1", self.h.port), timeout=REQUEST_TIMEOUT)
        try:
            s.sendall(b"POST /Test/Echo HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      b"Content-Type: application/octet-stream\r\n"
                      b"Content-Length: 100000\r\n\r\n" + b"x" * 1000)
            bodies, size, conns = wait_for(lambda bodies, size, conns: bodies == 1)
            self.assertGreaterEqual(size, 100000)
            self.assertGreaterEqual(conns, 2)
        finally:
            s.close()
        wait_for(lambda bodies, size, conns: bodies == 0 and size == 0)


if __name__ == "__main__":
    unittest.main()
