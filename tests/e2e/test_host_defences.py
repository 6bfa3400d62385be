"""wshost under hostile input: request framing, cross-site requests, the
credential check before routing, error bodies and the access log, connection
limits, the request-head deadline, the body budget, the signal mask of the
tools a plug-in starts, and TLS.

Raw cases speak bytes over a socket so that nothing in between repairs them.
Every wait is bounded; the host's replies and log lines are the handshakes."""

import base64
import os
import re
import resource
import select
import shutil
import socket
import ssl
import sys
import subprocess
import tempfile
import time
import unittest
import warnings

from harness import REQUEST_TIMEOUT, WSHOST, Host
from test_host import MOUNTS, SharedHost



def basic(h):
    token = base64.b64encode(("%s:%s" % (h.user, h.password)).encode()).decode()
    return b"Authorization: Basic " + token.encode() + b"\r\n"


def connect(h, source="127.0.0.1"):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(REQUEST_TIMEOUT)
    s.bind((source, 0))
    s.connect(("127.0.0.1", h.port))
    return s


def read_until_closed(s):
    """Everything the host sends until it closes the connection."""
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk
    except ConnectionResetError:
        return data


def read_reply(s):
    """One reply with a Content-Length body: (status, headers, body)."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(65536)
        if not chunk:
            raise AssertionError("connection closed before a reply: %r" % data)
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    return status, headers, body


class Framing(SharedHost):
    def test_ambiguous_heads_get_400_and_the_connection_closes(self):
        smuggled = b"GET /Test/Smuggled HTTP/1.1\r\nHost: localhost\r\n" + basic(self.h) + b"\r\n"
        cases = [
            ("length and chunked", b"POST /Test/Echo HTTP/1.1\r\nHost: localhost\r\n"
             b"Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", b"0\r\n\r\n" + smuggled),
            ("length and chunked on a GET", b"GET /Test/Echo HTTP/1.1\r\nHost: localhost\r\n"
             b"Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", b"0\r\n\r\n" + smuggled),
            ("two lengths", b"POST /Test/Echo HTTP/1.1\r\nHost: localhost\r\n"
             b"Content-Length: 3\r\nContent-Length: 5\r\n", b"abc" + smuggled),
            ("the same length twice", b"POST /Test/Echo HTTP/1.1\r\nHost: localhost\r\n"
             b"Content-Length: 3\r\nContent-Length: 3\r\n", b"abc" + smuggled),
            ("a length of 20 digits", b"POST /Test/Echo HTTP/1.1\r\nHost: localhost\r\n"
             b"Content-Length: 00000000000000000003\r\n", b"abc" + smuggled),
            ("a length that is no number", b"POST /Test/Echo HTTP/1.1\r\nHost: localhost\r\n"
             b"Content-Length: 3x\r\n", b"abc" + smuggled),
            ("HTTP/1.1 without Host", b"GET /Test/Echo HTTP/1.1\r\n", smuggled),
            ("two Host headers", b"GET /Test/Echo HTTP/1.1\r\nHost: localhost\r\nHost: b\r\n", smuggled),
            # A wrong one, then the right one: which of two a server takes is
            # anybody's guess, so it takes neither.
            ("two Authorization headers", b"GET /Test/Echo HTTP/1.1\r\nHost: localhost\r\n"
             b"Authorization: Basic eDp5\r\n", smuggled),
        ]
        for why, head, rest in cases:
            with self.subTest(why):
                s = connect(self.h)
                try:
                    s.sendall(head + basic(self.h) + b"\r\n" + rest)
                    data = read_until_closed(s)
                finally:
                    s.close()
                self.assertTrue(data.startswith(b"HTTP/1.1 400 "), data)
                self.assertNotIn(b"200 OK", data)
        self.assertNotIn("/Test/Smuggled", self.h.log())
        self.assertNotIn("/Test/Echo 200", self.h.log())

    def test_heads_two_parsers_could_frame_differently_never_run(self):
        # Each head hides a request in what a lenient parser takes for a body
        # or for header text; the hidden one would create the marker.
        marker = os.path.join(self.h.root, "smuggled-marker")
        host = b"Host: 127.0.0.1:%d\r\n" % self.h.port
        hidden = (b"POST /Test/Slow?Millis=0&Marker=" + marker.encode() + b" HTTP/1.1\r\n" +
                  host + basic(self.h) + b"Content-Length: 0\r\n\r\n")
        post = b"POST /Test/Echo HTTP/1.1\r\n" + host + basic(self.h)
        cases = [
            ("folded length", post + b"Content-Length:\r\n 4\r\n\r\n", b"abcd",
             "Folded header line"),
            ("space before the colon", post + b"Content-Length : 4\r\n\r\n", b"abcd",
             "White space between a header name and its colon"),
            ("tab before the colon", post + b"Content-Length\t: 4\r\n\r\n", b"abcd",
             "White space between a header name and its colon"),
            ("folded coding beside a length",
             post + b"Content-Length: 4\r\nTransfer-Encoding:\r\n chunked\r\n\r\n",
             b"0\r\n\r\n", "Folded header line"),
            ("coding with a space before the colon beside a length",
             post + b"Content-Length: 4\r\nTransfer-Encoding : chunked\r\n\r\n", b"0\r\n\r\n",
             "White space between a header name and its colon"),
            ("NUL in a value", post + b"X-A: a\0b\r\nContent-Length: 4\r\n\r\n", b"abcd",
             "NUL in the request head"),
            ("bare CR in a value", post + b"X-A: a\rContent-Length: 9\r\n\r\n", b"",
             "Carriage return without line feed in the request head"),
            ("bare LF", post.replace(b"\r\n", b"\n") + b"\n", b"",
             "Line feed without carriage return in the request head"),
        ]
        for why, head, body, reason in cases:
            with self.subTest(why):
                s = connect(self.h)
                try:
                    s.sendall(head + body + hidden)
                    data = read_until_closed(s)
                finally:
                    s.close()
                self.assertTrue(data.startswith(b"HTTP/1.1 400 "), data)
                self.assertIn(b"\r\nReason-Phrase: " + reason.encode() + b"\r\n", data)
                self.assertIn(b"\r\nConnection: close\r\n", data)
                self.assertEqual(data.count(b"HTTP/1.1 "), 1, data)
        self.assertFalse(os.path.exists(marker))
        self.assertNotIn("POST /Test/Slow 200", self.h.log())
        self.assertNotIn("POST /Test/Echo 200", self.h.log())

    def test_every_request_of_a_kept_alive_connection_is_screened(self):
        host = b"Host: 127.0.0.1:%d\r\n" % self.h.port
        sound = b"GET /Test/Echo?Text=first HTTP/1.1\r\n" + host + basic(self.h) + b"\r\n"
        chunked = (b"POST /Test/Body HTTP/1.1\r\n" + host + basic(self.h) +
                   b"Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n")
        bad = b"GET /Test/Echo?Text=second HTTP/1.1\r\n" + host + basic(self.h) + b"X-A:\r\n b\r\n\r\n"
        for why, first in (("after a GET", sound), ("after a chunked body", chunked)):
            with self.subTest(why):
                # Sent in one piece (pipelined) and in two, after the first reply.
                for pipelined in (True, False):
                    s = connect(self.h)
                    try:
                        if pipelined:
                            s.sendall(first + bad)
                        else:
                            s.sendall(first)
                            status, _, _ = read_reply(s)
                            self.assertEqual(status, 200)
                            s.sendall(bad)
                        data = read_until_closed(s)
                    finally:
                        s.close()
                    replies = re.findall(rb"HTTP/1\.1 (\d{3}) ", data)
                    self.assertEqual(replies, [b"200", b"400"] if pipelined else [b"400"], data)
                    self.assertIn(b"Folded header line", data)
        self.assertNotIn("Text=second", self.h.log())
        self.assertNotIn("GET /Test/Echo 200 admin - 0", self.h.log())

    def test_a_broken_chunked_body_never_runs(self):
        marker = os.path.join(self.h.root, "chunk-marker")
        head = (b"POST /Test/Slow?Millis=0&Marker=" + marker.encode() + b" HTTP/1.1\r\n"
                b"Host: localhost\r\n" + basic(self.h) + b"Transfer-Encoding: chunked\r\n")
        # A chunk size ended by a bare LF: libmicrohttpd reads it, a parser
        # that wants CR LF does not.
        broken = b"3\nabc\r\n0\r\n\r\n"
        with self.subTest("with its head"):
            s = connect(self.h)
            try:
                s.sendall(head + b"\r\n" + broken)
                data = read_until_closed(s)
            finally:
                s.close()
            self.assertTrue(data.startswith(b"HTTP/1.1 400 "), data)
            self.assertIn(b"Invalid chunked body", data)
        with self.subTest("after the head was taken"):
            s = connect(self.h)
            try:
                s.sendall(head + b"Expect: 100-continue\r\n\r\n")
                self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 100 "))
                s.sendall(broken)
                data = read_until_closed(s)
            finally:
                s.close()
            self.assertEqual(data, b"")
            self.h.wait_for_log_line("closing the connection of POST /Test/Slow: "
                                     "invalid chunked body")
        self.assertFalse(os.path.exists(marker))

    def test_our_refusals_say_why_in_the_body(self):
        s = connect(self.h)
        try:
            s.sendall(b"GET /Test/Echo HTTP/1.1\r\n" + basic(self.h) + b"\r\n")
            status, headers, body = read_reply(s)
        finally:
            s.close()
        self.assertEqual(status, 400)
        self.assertEqual(headers["connection"], "close")
        self.assertEqual(headers["reason-phrase"], "Host header missing")
        self.assertEqual(body, b"Host header missing\n")

    def test_sound_heads_are_served(self):
        cases = [
            ("HTTP/1.0 without Host", b"GET /Test/Echo?Text=a HTTP/1.0\r\n", b""),
            ("one length", b"POST /Test/Body HTTP/1.1\r\nHost: localhost\r\nContent-Length: 3\r\n",
             b"abc"),
            ("chunked", b"POST /Test/Body HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n",
             b"3\r\nabc\r\n0\r\n\r\n"),
        ]
        for why, head, body in cases:
            with self.subTest(why):
                s = connect(self.h)
                try:
                    s.sendall(head + basic(self.h) + b"\r\n" + body)
                    status, _, reply = read_reply(s)
                finally:
                    s.close()
                self.assertEqual(status, 200, reply)


class HeadSize(SharedHost):
    """A request head has at most 3072 bytes and 32 header lines (what fits
    in a connection's fixed memory beside the reply's head)."""
    MAX_BYTES = 3072
    MAX_LINES = 32

    def head(self, size, lines, body=b"abc"):
        """A POST of body whose head has size bytes and lines header lines."""
        head = (b"POST /Test/Body HTTP/1.1\r\nHost: localhost\r\n" + basic(self.h)
                + b"Content-Length: %d\r\n" % len(body))
        for i in range(4, lines):
            head += b"X-%d: v\r\n" % i
        pad = size - len(head) - len(b"X-Pad: \r\n\r\n")
        self.assertGreaterEqual(pad, 0)
        return head + b"X-Pad: " + b"a" * pad + b"\r\n\r\n"

    def test_a_head_past_the_limit_gets_431_and_the_connection_closes(self):
        cases = [
            ("one byte over", self.head(self.MAX_BYTES + 1, 5)),
            ("far over", self.head(20000, 5)),
            ("one line over", self.head(1000, self.MAX_LINES + 1)),
            ("a request line over", b"GET /Test/Echo?Text=" + b"a" * self.MAX_BYTES
             + b" HTTP/1.1\r\nHost: localhost\r\n\r\n"),
            ("behind a sound request on the connection",
             self.head(100 + len(basic(self.h)), 5) + b"abc" + self.head(self.MAX_BYTES + 1, 5)),
        ]
        for why, data in cases:
            with self.subTest(why):
                s = connect(self.h)
                try:
                    s.sendall(data + b"abc")
                    replies = read_until_closed(s)
                finally:
                    s.close()
                if why.startswith("behind"):
                    self.assertTrue(replies.startswith(b"HTTP/1.1 200 "), replies[:300])
                    replies = replies[replies.index(b"HTTP/1.1 ", 1):]
                status, _, rest = replies.partition(b"\r\n\r\n")
                self.assertTrue(status.startswith(b"HTTP/1.1 431 Request Header Fields Too Large"),
                                replies[:300])
                self.assertIn(b"\r\nConnection: close", status)
                self.assertIn(b"\r\nContent-Type: text/plain; charset=utf-8", status)
                self.assertEqual(rest, b"Request header fields too large\n")

    def test_a_head_at_the_limit_is_served_and_a_large_body_still_passes(self):
        body = os.urandom(4 << 20)
        cases = [
            ("at the byte limit", self.head(self.MAX_BYTES, 5), b"abc"),
            ("at both limits", self.head(self.MAX_BYTES, self.MAX_LINES), b"abc"),
            ("a large body", self.head(600, 5, body), body),
        ]
        for why, head, sent in cases:
            with self.subTest(why):
                s = connect(self.h)
                try:
                    s.sendall(head + sent)
                    status, _, reply = read_reply(s)
                    self.assertEqual(status, 200, reply[:300])
                    self.assertEqual(reply, sent)
                    # The connection stays open for the next request.
                    s.sendall(self.head(200 + len(basic(self.h)), 5) + b"abc")
                    status, _, reply = read_reply(s)
                finally:
                    s.close()
                self.assertEqual((status, reply), (200, b"abc"))


class CrossSite(SharedHost):
    HOST_KW = {"args": ["--allow-origin", "https://Console.Example:9443"]}

    def test_browser_requests_from_elsewhere_are_refused(self):
        own = "http://127.0.0.1:%d" % self.h.port
        cases = [
            ("no browser headers (curl, scripts)", {}, 200),
            ("same origin", {"Sec-Fetch-Site": "same-origin", "Origin": own}, 200),
            ("typed into the address bar", {"Sec-Fetch-Site": "none"}, 200),
            ("own origin, host named in other case",
             {"Host": "LocalHost:%d" % self.h.port,
              "Origin": "http://localhost:%d" % self.h.port}, 200),
            ("cross-site fetch metadata", {"Sec-Fetch-Site": "cross-site"}, 403),
            ("same-site fetch metadata", {"Sec-Fetch-Site": "same-site"}, 403),
            ("another origin", {"Origin": "http://evil.example"}, 403),
            ("the null origin", {"Origin": "null"}, 403),
            ("own host, other scheme", {"Origin": "https://127.0.0.1:%d" % self.h.port}, 403),
            ("own host, other port", {"Origin": "http://127.0.0.1:%d" % (self.h.port + 1)}, 403),
            ("another name of the host", {"Origin": "http://localhost:%d" % self.h.port}, 200),
            ("an admitted console", {"Origin": "https://console.example:9443",
                                     "Sec-Fetch-Site": "cross-site"}, 200),
            ("the console's host, other port", {"Origin": "https://console.example"}, 403),
        ]
        for why, headers, expected in cases:
            with self.subTest(why):
                status, reply_headers, body = self.h.request("GET", "/Test/Echo?Text=x",
                                                             headers=headers)
                self.assertEqual(status, expected, body)
                if expected == 403:
                    self.assertEqual(reply_headers["reason-phrase"],
                                     "Cross-origin request refused")
                    self.assertEqual(body, b"Cross-origin request refused\n")

    def test_a_cross_site_form_post_does_not_reach_the_plugin(self):
        marker = os.path.join(self.h.root, "cross-site-marker")
        status, _, _ = self.h.request(
            "POST", "/Test/Slow?Millis=0&Marker=" + marker, body="x=1",
            headers={"Content-Type": "text/plain", "Origin": "http://evil.example"})
        self.assertEqual(status, 403)
        self.assertFalse(os.path.exists(marker))


class Rebinding(SharedHost):
    """A page of another site whose name was pointed at the host's address
    is same-origin with itself: only the Host header tells."""
    HOST_KW = {"allow_anonymous": True, "args": ["--allow-host", "Controller.Example"]}

    def test_the_host_header_must_name_the_host(self):
        port = self.h.port
        cases = [
            ("the listening address", "127.0.0.1:%d" % port, 200),
            ("localhost on loopback", "LOCALHOST:%d" % port, 200),
            ("an admitted name", "controller.example:%d" % port, 200),
            ("an admitted name without port", "controller.example", 200),
            ("a rebound name", "evil.example:%d" % port, 421),
            ("a name ending in an admitted one", "xcontroller.example:%d" % port, 421),
            ("another loopback address", "127.0.0.2:%d" % port, 421),
            ("no host at all", ":%d" % port, 421),
        ]
        for why, host, expected in cases:
            with self.subTest(why):
                marker = os.path.join(self.h.root, "rebinding-marker")
                origin = "http://" + (host if ":" in host else host + ":80")
                status, headers, body = self.h.request(
                    "POST", "/Test/Slow?Millis=0&Marker=" + marker, body="x=1", auth=None,
                    headers={"Host": host, "Origin": origin, "Sec-Fetch-Site": "same-origin",
                             "Content-Type": "text/plain"})
                self.assertEqual(status, expected, body)
                self.assertEqual(os.path.exists(marker), expected == 200)
                if expected == 421:
                    self.assertEqual(headers["reason-phrase"], "Misdirected Request")
                    self.assertEqual(headers["connection"], "close")
                    self.assertIn(b"--allow-host", body)
                else:
                    os.unlink(marker)
        # The console's files as well: nothing answers to a rebound name.
        status, _, _ = self.h.request("GET", "/", auth=None,
                                      headers={"Host": "evil.example:%d" % port})
        self.assertEqual(status, 421)

    def test_origins_of_every_name_of_the_host_are_its_own(self):
        port = self.h.port
        cases = [
            ("address to address", "127.0.0.1:%d" % port, "http://127.0.0.1:%d" % port, 200),
            ("localhost to the address", "127.0.0.1:%d" % port, "http://localhost:%d" % port, 200),
            ("admitted name to localhost", "localhost:%d" % port,
             "http://controller.example:%d" % port, 200),
            ("a rebound name's page", "127.0.0.1:%d" % port, "http://evil.example:%d" % port, 403),
            ("own name, other port", "127.0.0.1:%d" % port, "http://localhost:%d" % (port + 1), 403),
        ]
        for why, host, origin, expected in cases:
            with self.subTest(why):
                status, _, body = self.h.request("GET", "/Test/Echo", auth=None,
                                                 headers={"Host": host, "Origin": origin})
                self.assertEqual(status, expected, body)


class CredentialsFirst(SharedHost):
    def test_every_path_needs_credentials(self):
        cases = [("GET", "/Nope/Echo"), ("GET", "/Test/"), ("GET", "/console"),
                 ("GET", "/index.html"), ("PUT", "/Test/Echo"), ("POST", "/login"),
                 ("GET", "/SysAdmin/GetServerTime")]
        for method, path in cases:
            with self.subTest(method=method, path=path):
                status, headers, body = self.h.request(method, path, auth=None)
                self.assertEqual(status, 401)
                self.assertEqual(headers.get("www-authenticate"), 'Basic realm="SysAdmin"')
                self.assertEqual(body, b"Unauthorized\n")
                status, _, _ = self.h.request(method, path, auth=("admin", "wrong"))
                self.assertEqual(status, 401)

    def test_the_console_files_need_none(self):
        cases = [("GET", "/", 200), ("HEAD", "/", 200), ("GET", "/console/js/app.js", 200),
                 ("GET", "/console/nothing.js", 404), ("GET", "/console/../index.html", 404),
                 ("POST", "/", 405), ("PUT", "/console/console.css", 405)]
        for method, path, expected in cases:
            with self.subTest(method=method, path=path):
                status, headers, _ = self.h.request(method, path, auth=None)
                self.assertEqual(status, expected)
                self.assertNotIn("www-authenticate", headers)
        status, headers, body = self.h.request("GET", "/", auth=None)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        self.assertIn(b"<title>SysAdmin console</title>", body)
        self.assertIn("default-src 'self'", headers["content-security-policy"])
        self.assertEqual(headers["x-frame-options"], "DENY")
        self.assertEqual(headers["x-content-type-options"], "nosniff")
        status, _, _ = self.h.request("GET", "/", auth=None, headers={"If-None-Match": headers["etag"]})
        self.assertEqual(status, 304)
        # A link on another site's page may lead to the page, never to the API.
        other_site = {"Sec-Fetch-Site": "cross-site"}
        self.assertEqual(self.h.request("GET", "/", auth=None, headers=other_site)[0], 200)
        self.assertEqual(self.h.request("GET", "/SysAdmin/GetServerTime", headers=other_site)[0], 403)

    def test_error_bodies_and_the_access_log(self):
        status, headers, body = self.h.request("GET", "/Nope/Echo")
        self.assertEqual(status, 404)
        self.assertEqual(headers["reason-phrase"], "Not found")
        self.assertEqual(headers["content-type"], "text/plain; charset=utf-8")
        self.assertEqual(body, b"Not found\n")
        # A plug-in's own status without a Reason-Phrase gets the standard phrase.
        status, headers, body = self.h.request("POST", "/Test/Body?Status=409")
        self.assertEqual((status, body), (409, b"Conflict\n"))
        self.h.request("GET", "/Test/Echo", auth=("admin", "not-the-password"))
        log = self.h.log()
        self.assertIn('access: GET /Nope/Echo 404 admin "Not found" 10 ', log)
        self.assertIn("access: POST /Test/Body 409 admin - 9 ", log)
        self.assertIn('access: GET /Test/Echo 401 - "Unauthorized" 13 ', log)
        self.assertNotIn("not-the-password", log)


class ConnectionLimits(unittest.TestCase):
    def test_one_address_cannot_take_every_connection(self):
        def low_file_limit():
            soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
            resource.setrlimit(resource.RLIMIT_NOFILE, (256, hard))

        args = MOUNTS + ["--max-connections-per-address", "3", "--max-connections", "2000"]
        with Host(args=args, preexec=low_file_limit) as h:
            with open("/proc/%d/limits" % h.proc.pid) as f:
                line = [l for l in f if l.startswith("Max open files")][0]
            self.assertGreaterEqual(int(line.split()[3]), 2000, line)

            request = b"GET /Test/Echo HTTP/1.1\r\nHost: localhost\r\n" + basic(h) + b"\r\n"
            held = []
            try:
                # A reply on each connection shows that the host has counted it.
                for _ in range(3):
                    s = connect(h, "127.0.0.2")
                    held.append(s)
                    s.sendall(request)
                    self.assertEqual(read_reply(s)[0], 200)
                s = connect(h, "127.0.0.2")
                held.append(s)
                try:
                    s.sendall(request)
                except (BrokenPipeError, ConnectionResetError):
                    pass
                self.assertNotIn(b"200 OK", read_until_closed(s), "a fourth one is refused")
                other = connect(h, "127.0.0.1")
                held.append(other)
                other.sendall(request)
                self.assertEqual(read_reply(other)[0], 200, "another address is served")
            finally:
                for s in held:
                    s.close()

    def test_a_trickled_head_cannot_outlast_the_header_timeout(self):
        with Host(args=MOUNTS + ["--header-timeout", "1"]) as h:
            s = connect(h)
            start = time.monotonic()
            closed = False
            try:
                s.sendall(b"GET /Test/Echo HTTP/1.1\r\nHost: localhost\r\n")
                # One header byte every 0.2 s; libmicrohttpd's own idle timeout
                # (60 s) would never fire on this.
                while time.monotonic() - start < 30:
                    readable, _, _ = select.select([s], [], [], 0.2)
                    if readable and not s.recv(1024):
                        closed = True
                        break
                    try:
                        s.sendall(b"X")
                    except (BrokenPipeError, ConnectionResetError):
                        closed = True
                        break
            finally:
                s.close()
            elapsed = time.monotonic() - start
            self.assertTrue(closed, "the trickle kept the connection for 30 s")
            self.assertGreaterEqual(elapsed, 0.9)
            self.assertIn("did not send a request head within 1 s", h.log())
            self.assertEqual(h.request("GET", "/Test/Echo")[0], 200)

    def test_bodies_held_at_once_are_bounded(self):
        args = MOUNTS + ["--max-body-total", "1000", "--max-body", "900"]
        with Host(args=args) as h:
            def head(length, expect=False):
                return (b"POST /Test/Body HTTP/1.1\r\nHost: localhost\r\n" + basic(h)
                        + b"Content-Length: %d\r\n" % length
                        + (b"Expect: 100-continue\r\n" if expect else b"") + b"\r\n")

            first = connect(h)
            try:
                first.sendall(head(800, expect=True))
                # 100 Continue: the head is through and its 800 bytes are held.
                interim = b""
                while not interim.endswith(b"\r\n\r\n"):
                    chunk = first.recv(64)
                    self.assertTrue(chunk, "closed before 100 Continue")
                    interim += chunk
                self.assertEqual(interim, b"HTTP/1.1 100 Continue\r\n\r\n")
                second = connect(h)
                try:
                    second.sendall(head(300))
                    data = read_until_closed(second)
                finally:
                    second.close()
                self.assertTrue(data.startswith(b"HTTP/1.1 503 "), data)
                self.assertIn(b"Too many request bodies in progress\n", data)
                first.sendall(b"a" * 800)
                status, _, body = read_reply(first)
                self.assertEqual((status, body), (200, b"a" * 800))
            finally:
                first.close()
            third = connect(h)
            try:
                third.sendall(head(300) + b"b" * 300)
                self.assertEqual(read_reply(third)[0], 200, "the budget was given back")
            finally:
                third.close()


class ChildSignalMask(unittest.TestCase):
    def test_a_tool_sent_sigterm_dies_and_gives_result_5(self):
        def fake_tool(root):
            record = os.path.join(root, "tool-signals")
            tool = os.path.join(root, "usr/local/pellar/bin/zorvrtcfg")
            # Python, not a shell: a shell blocks signals around its own forks.
            with open(tool, "w") as f:
                f.write("#!%s\n"
                        "import os, signal\n"
                        "with open('/proc/self/status') as f:\n"
                        "    mask = [l for l in f if l.startswith('SigBlk:')]\n"
                        "with open(%r, 'w') as f:\n"
                        "    f.write(''.join(mask))\n"
                        "os.kill(os.getpid(), signal.SIGTERM)\n"
                        "with open(%r, 'a') as f:\n"
                        "    f.write('survived')\n" % (sys.executable, record, record))
            os.chmod(tool, 0o755)

        with Host(allow_anonymous=True, setup=fake_tool) as h:
            status, headers, _ = h.request(
                "POST", "/SysAdmin/SetWebServerResource?ServerName=Application64"
                "&Resource=IsEnabled", body="true", headers={"Content-Type": "text/xml"},
                auth=None)
            with open(os.path.join(h.root, "tool-signals")) as f:
                record = f.read()
        self.assertEqual(record.split(), ["SigBlk:", "0" * 16])
        self.assertEqual(status, 500)
        self.assertIn("Result 5.", headers.get("reason-phrase", ""))


class StartUp(unittest.TestCase):
    def test_a_missing_authentication_library_is_named_with_what_will_fail(self):
        def remove_library(root):
            os.remove(os.path.join(root, "usr/local/pellar/share/ZorvAuth/libzorvauth.so"))

        with Host(setup=remove_library) as h:
            self.assertIn("libzorvauth.so is missing: GetZorvWebCer and SetZorvWebCer will "
                          "answer 503", h.log())
            status, _, _ = h.request("POST", "/SysAdmin/GetZorvWebCer", body="options=1",
                                     headers={"Content-Type":
                                              "application/x-www-form-urlencoded"})
            self.assertEqual(status, 503)
        with Host() as h:
            self.assertNotIn("is missing", h.log())


class Tls(unittest.TestCase):
    def context(self, h, version=None):
        ctx = ssl.create_default_context(cafile=h.cafile)
        if version is not None:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                ctx.minimum_version = version
                ctx.maximum_version = version
            ctx.set_ciphers("DEFAULT:@SECLEVEL=0")
        return ctx

    def test_https_round_trip_and_old_versions_refused(self):
        with Host(args=MOUNTS, tls=True) as h:
            self.assertIn("listening on https://127.0.0.1:%d\n" % h.port, h.log())
            for host in ("localhost", "127.0.0.1"):
                with self.subTest(host=host):
                    with socket.create_connection(("127.0.0.1", h.port), REQUEST_TIMEOUT) as raw:
                        with self.context(h).wrap_socket(raw, server_hostname=host) as s:
                            self.assertIn(s.version(), ("TLSv1.2", "TLSv1.3"))
                            s.sendall(b"GET /Test/Echo?Text=tls HTTP/1.1\r\nHost: " +
                                      host.encode() + b":%d\r\n" % h.port + basic(h) + b"\r\n")
                            status, _, body = read_reply(s)
                    self.assertEqual(status, 200)
                    self.assertIn(b'"Text":"tls"', body)
            for version in (ssl.TLSVersion.TLSv1_1, ssl.TLSVersion.TLSv1):
                with self.subTest(version=version):
                    with socket.create_connection(("127.0.0.1", h.port), REQUEST_TIMEOUT) as raw:
                        try:
                            ctx = self.context(h, version)
                        except (ValueError, ssl.SSLError) as e:
                            self.skipTest("this Python cannot offer %s: %s" % (version, e))
                        with self.assertRaises((ssl.SSLError, ConnectionResetError)):
                            ctx.wrap_socket(raw, server_hostname="localhost")

    def handshake(self, h, ctx):
        """The negotiated (version, cipher), or None when the host refuses."""
        with socket.create_connection(("127.0.0.1", h.port), REQUEST_TIMEOUT) as raw:
            try:
                with ctx.wrap_socket(raw, server_hostname="localhost") as s:
                    return s.version(), s.cipher()[0]
            except (ssl.SSLError, ConnectionResetError):
                return None

    def test_tls12_agrees_on_forward_secret_aead_suites_only(self):
        cases = [
            ("static RSA, CBC with SHA-1", "AES128-SHA", False),
            ("static RSA, AEAD", "AES128-GCM-SHA256:AES256-GCM-SHA384", False),
            ("ECDHE, CBC with SHA-1", "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA", False),
            ("ECDHE, CBC with SHA-2", "ECDHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384", False),
            ("ECDHE, AES-GCM", "ECDHE-RSA-AES128-GCM-SHA256", True),
            ("ECDHE, AES-256-GCM", "ECDHE-RSA-AES256-GCM-SHA384", True),
            ("ECDHE, ChaCha20-Poly1305", "ECDHE-RSA-CHACHA20-POLY1305", True),
        ]
        with Host(args=MOUNTS, tls=True) as h:
            for why, ciphers, agreed in cases:
                with self.subTest(why):
                    ctx = self.context(h)
                    ctx.maximum_version = ssl.TLSVersion.TLSv1_2
                    ctx.set_ciphers(ciphers + ":@SECLEVEL=0")
                    got = self.handshake(h, ctx)
                    if agreed:
                        self.assertEqual(got, ("TLSv1.2", ciphers))
                    else:
                        self.assertIsNone(got)
            # TLS 1.3 as before: a client's default offer gets one of its suites.
            ctx = self.context(h)
            ctx.minimum_version = ssl.TLSVersion.TLSv1_3
            version, cipher = self.handshake(h, ctx)
            self.assertEqual(version, "TLSv1.3")
            self.assertIn(cipher, ("TLS_AES_256_GCM_SHA384", "TLS_CHACHA20_POLY1305_SHA256",
                                   "TLS_AES_128_GCM_SHA256"))

    def test_heads_are_screened_inside_tls(self):
        with Host(args=MOUNTS, tls=True) as h:
            marker = os.path.join(h.root, "smuggled-marker")
            host = b"Host: localhost:%d\r\n" % h.port
            hidden = (b"POST /Test/Slow?Millis=0&Marker=" + marker.encode() + b" HTTP/1.1\r\n" +
                      host + basic(h) + b"Content-Length: 0\r\n\r\n")
            sound = b"GET /Test/Echo?Text=first HTTP/1.1\r\n" + host + basic(h) + b"\r\n"
            bad = [b"POST /Test/Echo HTTP/1.1\r\n" + host + basic(h) +
                   b"Content-Length : 4\r\n\r\nabcd",
                   b"POST /Test/Echo HTTP/1.1\r\n" + host + basic(h) +
                   b"Content-Length:\r\n 4\r\n\r\nabcd"]
            for head in bad:
                with self.subTest(head=head[-30:]):
                    with socket.create_connection(("127.0.0.1", h.port), REQUEST_TIMEOUT) as raw:
                        with self.context(h).wrap_socket(raw, server_hostname="localhost") as s:
                            # The second request of the connection, pipelined.
                            s.sendall(sound + head + hidden)
                            data = read_until_closed(s)
                    self.assertEqual(re.findall(rb"HTTP/1\.1 (\d{3}) ", data), [b"200", b"400"],
                                     data)
            self.assertFalse(os.path.exists(marker))
            self.assertNotIn("/Test/Slow", h.log())

    def test_a_head_too_large_gets_431_inside_tls(self):
        with Host(args=MOUNTS, tls=True) as h:
            host = b"Host: localhost:%d\r\n" % h.port
            sound = b"GET /Test/Echo?Text=first HTTP/1.1\r\n" + host + basic(h) + b"\r\n"
            big = (b"GET /Test/Echo HTTP/1.1\r\n" + host + basic(h) + b"X-Pad: " + b"a" * 4000
                   + b"\r\n\r\n")
            for why, data in [("alone", big), ("pipelined behind a sound request", sound + big)]:
                with self.subTest(why):
                    with socket.create_connection(("127.0.0.1", h.port), REQUEST_TIMEOUT) as raw:
                        with self.context(h).wrap_socket(raw, server_hostname="localhost") as s:
                            s.sendall(data)
                            replies = read_until_closed(s)
                    statuses = re.findall(rb"HTTP/1\.1 (\d{3}) ", replies)
                    self.assertEqual(statuses, [b"431"] if why == "alone" else [b"200", b"431"],
                                     replies[:300])
                    self.assertTrue(replies.endswith(b"\r\n\r\nRequest header fields too large\n"),
                                    replies[-200:])

    def test_plain_http_off_loopback_is_refused_at_start_up(self):
        cases = [
            (["--listen", "0.0.0.0:0"], 2, "is not a loopback address"),
            (["--listen", "[::]:0"], 2, "is not a loopback address"),
            (["--listen", "127.0.0.1:0", "--tls-cert", "/nonexistent.pem",
              "--tls-key", "/nonexistent.key"], 1, "--tls-cert: cannot read"),
        ]
        root = tempfile.mkdtemp(prefix="zorv-e2e-")
        self.addCleanup(shutil.rmtree, root, True)
        for args, code, message in cases:
            with self.subTest(args=args):
                done = subprocess.run([WSHOST, "--sysroot", root] + args,
                                      stdin=subprocess.DEVNULL,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=REQUEST_TIMEOUT)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertIn(message, done.stderr.decode())
                self.assertNotIn(b"listening", done.stdout)


if __name__ == "__main__":
    unittest.main()
