"""wshost under floods from many addresses in 127/8: bursts of idle
connections that reach the total connection limit, request bodies trickled
without (or with refused) credentials, and authorised bodies trickled past
their deadline or below their minimum rate.

Every wait is bounded; the host's replies, closes and log lines are the
handshakes."""

import base64
import os
import resource
import selectors
import signal
import socket
import time
import unittest

from harness import REQUEST_TIMEOUT, Host
from test_host import MOUNTS
from test_host_defences import basic, connect, read_reply, read_until_closed

# How long a reply the head alone decides may take: far more than it needs,
# far less than any body deadline or idle timeout of the host.
AT_ONCE = 15.0


def raise_file_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))


def source(i):
    """The i-th client address, spread over 127/8 (never 127.0.0.1, the
    legitimate client's)."""
    return "127.1.%d.%d" % (i // 250, 2 + i % 250)


def served_within(h, seconds):
    """Sends GET /Test/Echo from 127.0.0.1 (again after each 503) until it is
    answered 200; fails when that takes more than seconds."""
    request = (b"GET /Test/Echo HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
               + basic(h) + b"\r\n")
    deadline = time.monotonic() + seconds
    replies = []
    while time.monotonic() < deadline:
        try:
            s = socket.create_connection(("127.0.0.1", h.port),
                                         timeout=max(0.01, deadline - time.monotonic()),
                                         source_address=("127.0.0.1", 0))
            with s:
                s.sendall(request)
                reply = read_until_closed(s)
        except OSError as e:
            replies.append(repr(e))
            continue
        if reply.startswith(b"HTTP/1.1 200 "):
            return
        replies.append(reply[:60])
        if not reply.startswith(b"HTTP/1.1 503 "):
            break
    raise AssertionError("the legitimate client was not served within %.1f s: %r"
                         % (seconds, replies[-3:]))


def open_connections(h):
    """The host's count of open connections (the asking one included), or
    None when /metrics could not be read."""
    request = (b"GET /metrics HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
               + basic(h) + b"\r\n")
    try:
        with socket.create_connection(("127.0.0.1", h.port), timeout=REQUEST_TIMEOUT,
                                      source_address=("127.0.0.1", 0)) as s:
            s.sendall(request)
            reply = read_until_closed(s)
    except OSError:
        return None
    for line in reply.split(b"\n"):
        if line.startswith(b"wshost_open_connections "):
            return int(line.split()[1])
    return None


def wait_for_open(h, done, seconds, what):
    """Reads /metrics until done(count of open connections) holds; fails
    naming what when that takes more than seconds."""
    deadline = time.monotonic() + seconds
    count = None
    while time.monotonic() < deadline:
        count = open_connections(h)
        if count is not None and done(count):
            return
    raise AssertionError("%s: the host counts %r open connections" % (what, count))


def wait_until_all_closed(h, seconds):
    """Waits until the host counts no connection but the one asking (the
    closes of a burst reach it a little after the client's)."""
    wait_for_open(h, lambda n: n <= 1, seconds, "the host still counts open connections")


class ConnectionBursts(unittest.TestCase):
    def test_bursts_over_many_addresses_leave_the_host_serving(self):
        # (host arguments, connections a burst, client addresses, bursts, the
        # total limit). Every address stays under its own limit (32); the
        # total is passed each time.
        cases = [
            (["--max-connections", "8"], 16, 16, 6, 8),
            ([], 1100, 40, 3, 1024),
        ]
        raise_file_limit(4096)
        for args, burst, addresses, bursts, limit in cases:
            with self.subTest(args=args, burst=burst), Host(args=MOUNTS + args) as h:
                refusals = []
                for round_ in range(bursts):
                    # Each burst starts from an empty host, so that no
                    # address is still charged with the last one's closes.
                    wait_until_all_closed(h, REQUEST_TIMEOUT)
                    refusals += self.burst(h, burst, addresses, burst - limit, round_)
                served_within(h, 1.0)
                start = time.monotonic()
                self.assertEqual(h.stop(), 0)
                self.assertLess(time.monotonic() - start, 30, "SIGTERM within the drain time")
                # Each refusal says why, before libmicrohttpd saw the connection;
                # a connection closed without a word made room for a newcomer
                # after waiting a second for its head (a slow machine may
                # take that long to open a burst).
                answered = [reply for reply in refusals if reply]
                for reply in answered:
                    self.assertTrue(reply.startswith(b"HTTP/1.1 503 "), reply)
                    self.assertIn(b"Connection: close\r\n", reply)
                    self.assertTrue(reply.endswith(b"Too many open connections; try again later\n"),
                                    reply)
                if answered:
                    self.assertIn(" at the limit of %d open connections (--max-connections)"
                                  % limit, h.log())
                if len(answered) < len(refusals):
                    self.assertIn("that had waited longest for a request head", h.log())

    def test_the_connection_that_waited_longest_makes_room(self):
        # Idle connections from as many addresses hold every slot; the
        # legitimate client is refused while they are young, then served in
        # place of one of them, which is closed; the others stay.
        with Host(args=MOUNTS + ["--max-connections", "8", "--header-timeout", "120"]) as h:
            idle = []
            try:
                for i in range(8):
                    idle.append(connect(h, source(i)))
                served_within(h, 30.0)
                sel = selectors.DefaultSelector()
                for s in idle:
                    sel.register(s, selectors.EVENT_READ)
                closed = []
                deadline = time.monotonic() + REQUEST_TIMEOUT
                while not closed and time.monotonic() < deadline:
                    for key, _ in sel.select(timeout=deadline - time.monotonic()):
                        closed.append(key.fileobj)
                self.assertEqual(len(closed), 1)
                self.assertEqual(read_until_closed(closed[0]), b"", "closed without a reply")
                # The other seven are still open and unanswered: a new
                # request on each is served.
                for s in idle:
                    if s is closed[0]:
                        continue
                    s.setblocking(True)
                    s.sendall(b"GET /Test/Echo HTTP/1.1\r\nHost: localhost\r\n" + basic(h)
                              + b"\r\n")
                    self.assertEqual(read_reply(s)[0], 200)
                sel.close()
            finally:
                for s in idle:
                    s.close()
            # The line may wait for the second the log of refusals keeps;
            # at the latest the host writes it when it stops.
            self.assertEqual(h.stop(), 0)
            self.assertIn("closed 1 connection(s) that had waited longest for a request head",
                          h.log())

    def burst(self, h, count, addresses, refused_at_least, round_):
        """Opens count idle connections from the given number of addresses,
        waits until the host has closed at least refused_at_least of them,
        then closes them all. Returns what the closed ones were sent."""
        socks = []
        sel = selectors.DefaultSelector()
        try:
            for i in range(count):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                socks.append(s)
                s.bind((source(i % addresses), 0))
                s.connect(("127.0.0.1", h.port))
                s.setblocking(False)
                sel.register(s, selectors.EVENT_READ)
            refusals = []
            deadline = time.monotonic() + REQUEST_TIMEOUT
            while len(refusals) < refused_at_least:
                remaining = deadline - time.monotonic()
                self.assertGreater(remaining, 0, "round %d: the host stopped answering "
                                   "connections after %d refusals" % (round_, len(refusals)))
                for key, _ in sel.select(timeout=remaining):
                    sel.unregister(key.fileobj)
                    key.fileobj.setblocking(True)
                    key.fileobj.settimeout(REQUEST_TIMEOUT)
                    refusals.append(read_until_closed(key.fileobj))
            return refusals
        finally:
            sel.close()
            for s in socks:
                s.close()


class EarlyRefusals(unittest.TestCase):
    def test_refused_requests_are_answered_at_the_end_of_the_head(self):
        with Host(args=MOUNTS) as h:
            # An address over its password-failure budget.
            throttled = "127.2.0.1"
            for i in range(30):
                s = connect(h, throttled)
                with s:
                    s.sendall(b"GET /Test/Echo HTTP/1.1\r\nHost: localhost\r\n"
                              b"Authorization: Basic "
                              + base64.b64encode(b"admin:guess%d" % i) + b"\r\n\r\n")
                    if read_reply(s)[0] == 429:
                        break
            else:
                self.fail("no 429 after 30 wrong passwords")

            wrong = b"Authorization: Basic " + base64.b64encode(b"admin:wrong") + b"\r\n"
            # (what, extra head lines, client address, status)
            kinds = [
                ("no credentials", b"", None, 401),
                ("wrong password", wrong, None, 401),
                ("cross-site", basic(h) + b"Sec-Fetch-Site: cross-site\r\n", None, 403),
                ("foreign origin", basic(h) + b"Origin: http://evil.example\r\n", None, 403),
                ("throttled", basic(h), throttled, 429),
            ]
            pending = []
            try:
                # 40 trickles at once, each from an address of its own (the
                # throttled one's from that address): a head announcing a
                # large body, then a single byte of it.
                for i in range(40):
                    what, extra, address, status = kinds[i % len(kinds)]
                    s = connect(h, address or source(i))
                    pending.append((what, status, s))
                    s.sendall(b"POST /Test/Body HTTP/1.1\r\nHost: localhost\r\n" + extra
                              + b"Content-Length: 1000000\r\n\r\nx")
                for what, status, s in pending:
                    with self.subTest(what):
                        s.settimeout(AT_ONCE)
                        try:
                            reply = read_until_closed(s)
                        except socket.timeout:
                            self.fail("%s: no answer within %.0f s of the head" % (what, AT_ONCE))
                        self.assertTrue(reply.startswith(b"HTTP/1.1 %d " % status), reply[:80])
                        self.assertIn(b"Connection: close\r\n", reply)
            finally:
                for _, _, s in pending:
                    s.close()
            status, _, _ = h.request("GET", "/Test/Echo")
            self.assertEqual(status, 200)


class BodyDeadline(unittest.TestCase):
    def test_a_trickled_authorised_body_is_cut_off(self):
        # (host arguments, the log line's ending, least time it may take)
        cases = [
            (["--body-timeout", "2", "--body-min-rate", "0"],
             "that did not send a request body within 2 s", 1.9),
            (["--body-timeout", "3600", "--body-min-rate", "100"],
             "that sent a request body slower than 100 bytes/s", 4.9),
        ]
        for args, logged, least in cases:
            with self.subTest(args=args), Host(args=MOUNTS + args) as h:
                s = connect(h)
                start = time.monotonic()
                closed = False
                try:
                    s.sendall(b"POST /Test/Body HTTP/1.1\r\nHost: localhost\r\n" + basic(h)
                              + b"Content-Length: 1000\r\n\r\n")
                    # One byte every 0.2 s: each would restart an idle timeout.
                    sel = selectors.DefaultSelector()
                    sel.register(s, selectors.EVENT_READ)
                    while time.monotonic() - start < 60:
                        if sel.select(timeout=0.2) and not s.recv(1024):
                            closed = True
                            break
                        try:
                            s.sendall(b"x")
                        except (BrokenPipeError, ConnectionResetError):
                            closed = True
                            break
                    sel.close()
                finally:
                    s.close()
                elapsed = time.monotonic() - start
                self.assertTrue(closed, "the trickle kept the connection for 60 s")
                self.assertGreaterEqual(elapsed, least)
                h.wait_for_log_line("closing 1 connection(s) " + logged)
                self.assertEqual(h.request("GET", "/Test/Echo")[0], 200)

    def test_the_deadline_covers_the_body_only(self):
        # A run longer than the body deadline, and a body sent in full, are
        # not cut off.
        with Host(args=MOUNTS + ["--body-timeout", "1"]) as h:
            status, _, _ = h.request("POST", "/Test/Slow?Millis=2500", body=b"x" * 1000)
            self.assertEqual(status, 200)
            status, _, body = h.request("POST", "/Test/Body", body=b"y" * 100000)
            self.assertEqual((status, body), (200, b"y" * 100000))


class ReadyAtOnce(unittest.TestCase):
    # The request thread's event array holds 128 events: as many connections
    # ready at once must all be served at once, not after the idle timeout.
    READY = 128

    def test_a_full_event_array_of_ready_connections_is_served(self):
        with Host(args=MOUNTS + ["--threads", "1", "--header-timeout", "120"]) as h:
            socks = []
            try:
                for i in range(self.READY):
                    socks.append(connect(h, source(i // 16)))
                wait_for_open(h, lambda n: n == self.READY + 1, REQUEST_TIMEOUT,
                              "the idle connections were not all taken")
                # With the host stopped, every request arrives before it
                # looks again, so all are ready at the same moment.
                os.kill(h.proc.pid, signal.SIGSTOP)
                try:
                    os.waitpid(h.proc.pid, os.WUNTRACED)
                    for s in socks:
                        s.sendall(b"GET /Test/Echo HTTP/1.1\r\nHost: localhost\r\n"
                                  b"Connection: close\r\n" + basic(h) + b"\r\n")
                    self.wait_until_received(h.port, self.READY)
                finally:
                    os.kill(h.proc.pid, signal.SIGCONT)
                sel = selectors.DefaultSelector()
                replies = {s: b"" for s in socks}
                for s in socks:
                    s.setblocking(False)
                    sel.register(s, selectors.EVENT_READ)
                deadline = time.monotonic() + AT_ONCE
                while sel.get_map() and time.monotonic() < deadline:
                    for key, _ in sel.select(timeout=max(0, deadline - time.monotonic())):
                        data = key.fileobj.recv(65536)
                        replies[key.fileobj] += data
                        if not data:
                            sel.unregister(key.fileobj)
                unanswered = len(sel.get_map())
                sel.close()
                self.assertEqual(unanswered, 0, "requests not answered within %.0f s" % AT_ONCE)
                for reply in replies.values():
                    self.assertTrue(reply.startswith(b"HTTP/1.1 200 "), reply[:80])
            finally:
                for s in socks:
                    s.close()

    def wait_until_received(self, port, count):
        """Reads the kernel's table of TCP sockets until count of the host's
        accepted connections on port hold received bytes."""
        deadline = time.monotonic() + REQUEST_TIMEOUT
        while True:
            with open("/proc/net/tcp") as f:
                rows = [line.split() for line in f.readlines()[1:]]
            holding = sum(1 for row in rows if int(row[1].split(":")[1], 16) == port
                          and row[3] == "01" and int(row[4].split(":")[1], 16) > 0)
            if holding >= count:
                return
            self.assertLess(time.monotonic(), deadline, "only %d requests arrived" % holding)


if __name__ == "__main__":
    unittest.main()
