"""wshost end to end: the HTTP mapping onto a plug-in, limits, login, the
runtime key, failures inside plug-ins, start-up and orderly stop.

Most cases drive the host's test plug-in (mounted at /Test/), which echoes
what the runtime hands it; a few drive the real SysAdmin plug-in."""

import base64
import hashlib
import json
import os
import shutil
import signal
import stat
import tempfile
import threading
import time
import unittest

from harness import BUILD_DIR, Host

LIB = os.path.join(BUILD_DIR, "lib")
MOUNTS = ["--service", "SysAdmin=" + os.path.join(LIB, "libws_sysadmin.so"),
          "--service", "Test=" + os.path.join(LIB, "libws_testplugin.so")]


def multipart(fields, boundary="b0undary"):
    parts = []
    for name, value in fields:
        parts.append(b"--" + boundary.encode() + b"\r\n"
                     b'Content-Disposition: form-data; name="' + name.encode() + b'"\r\n\r\n'
                     + value + b"\r\n")
    body = b"".join(parts) + b"--" + boundary.encode() + b"--\r\n"
    return body, {"Content-Type": "multipart/form-data; boundary=" + boundary}


class SharedHost(unittest.TestCase):
    """One host for the whole class; subclasses set HOST_ARGS."""
    HOST_KW = {}

    @classmethod
    def setUpClass(cls):
        kw = dict(cls.HOST_KW)
        kw["args"] = MOUNTS + kw.get("args", [])
        cls.ctx = Host(**kw)
        cls.h = cls.ctx.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.ctx.__exit__(None, None, None)

    def json(self, method, path, **kw):
        status, headers, body = self.h.request(method, path, **kw)
        self.assertEqual(status, 200, body)
        self.assertEqual(headers.get("content-type"), "application/json")
        return json.loads(body.decode("utf-8"))


class HttpMapping(SharedHost):
    def test_inputs_from_query_and_forms(self):
        cases = [
            ("query only", "GET", "/Test/Echo?Text=caf%C3%A9+x&Number=-12&q=v%26w", None, {},
             {"Text": "café x", "Number": -12, "Query": "v&w", "Form": "(none)",
              "PostLength": 0}),
            ("urlencoded form", "POST", "/Test/Echo", "Text=t&Number=3&f=a%2Bb+c",
             {"Content-Type": "application/x-www-form-urlencoded"},
             {"Text": "t", "Number": 3, "Query": "(none)", "Form": "a+b c", "PostLength": 25}),
            ("query wins over form", "POST", "/Test/Echo?Text=q", "Text=f",
             {"Content-Type": "application/x-www-form-urlencoded"},
             {"Text": "q", "Form": "(none)"}),
            ("not a number leaves the input unchanged", "GET",
             "/Test/Echo?Number=12abc", None, {}, {"Number": -7, "Text": "(unset)"}),
            ("32-bit overflow leaves it unchanged", "GET", "/Test/Echo?Number=2147483648", None,
             {}, {"Number": -7}),
            ("other content types are no form", "POST", "/Test/Echo", "f=1",
             {"Content-Type": "text/plain"}, {"Form": "(none)", "PostLength": 3}),
            ("method name is URL-decoded", "GET", "/Test/%45cho?Text=x", None, {}, {"Text": "x"}),
        ]
        for why, method, path, body, headers, expected in cases:
            with self.subTest(why):
                got = self.json(method, path, body=body, headers=headers)
                for key, value in expected.items():
                    self.assertEqual(got.get(key), value, key)
                self.assertEqual(list(got), ["Text", "Number", "Query", "Form", "PostLength"],
                                 "outputs in the order set")

    def test_multipart_form_with_binary_field(self):
        body, headers = multipart([("Text", "m".encode()), ("f", b"line1\r\nline2")])
        got = self.json("POST", "/Test/Echo", body=body, headers=headers)
        self.assertEqual(got["Text"], "m")
        self.assertEqual(got["Form"], "line1\r\nline2")
        self.assertEqual(got["PostLength"], len(body))

    def test_body_reply_status_headers_and_mime(self):
        payload = bytes(range(256)) * 4
        status, headers, body = self.h.request("POST", "/Test/Body?Status=202&Mime=image/x-test",
                                               body=payload)
        self.assertEqual((status, body), (202, payload))
        self.assertEqual(headers["content-type"], "image/x-test")
        self.assertEqual(headers["x-test"], "yes")
        self.assertEqual(headers["content-length"], str(len(payload)))
        self.assertEqual(headers["x-split"], "a  Injected: yes")
        self.assertNotIn("injected", headers)

        status, headers, body = self.h.request("POST", "/Test/Body", body=b"abc")
        self.assertEqual(headers["content-type"], "application/octet-stream")
        self.assertEqual(body, b"abc")

    def test_routes_the_host_answers_itself(self):
        cases = [
            ("unknown service", "GET", "/Nope/GetServerTime", 404),
            ("no method segment", "GET", "/Test/", 404),
            ("service only", "GET", "/Test", 404),
            ("below the root", "GET", "/index.html", 404),
            ("other HTTP method", "PUT", "/Test/Echo", 405),
            ("login by POST", "POST", "/login", 405),
        ]
        for why, method, path, expected in cases:
            with self.subTest(why):
                status, _, _ = self.h.request(method, path)
                self.assertEqual(status, expected)

    def test_exceptions_from_run_become_500_and_the_host_keeps_serving(self):
        for method in ("Throw", "ThrowUnknown"):
            with self.subTest(method):
                status, headers, body = self.h.request("GET", "/Test/" + method)
                self.assertEqual(status, 500)
                self.assertEqual(headers.get("reason-phrase"), "Internal server error")
                self.assertEqual(body, b"Internal server error\n")
                self.assertEqual(headers.get("content-type"), "text/plain; charset=utf-8")
        self.assertIn("deliberate failure in Run", self.h.log())
        self.assertEqual(self.json("GET", "/Test/Echo?Text=after")["Text"], "after")

    def test_concurrent_requests(self):
        results = []

        def one(i):
            got = self.json("GET", "/Test/Echo?Number=%d" % i)
            results.append(got["Number"] == i)

        threads = [threading.Thread(target=one, args=(i,)) for i in range(12)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(results, [True] * 12)

    def test_real_plugin_smoke(self):
        got = self.json("GET", "/SysAdmin/getservertime")
        self.assertIsInstance(got["ServerTime"], int)
        got = self.json("GET", "/SysAdmin/Other?Command=13&Command_Data=DataLogger")
        self.assertEqual(got, {"Status": "Running", "Result": 0})
        status, _, _ = self.h.request("GET", "/SysAdmin/Other?Command=x")
        self.assertEqual(status, 400)

    def test_port_file_and_ready_line(self):
        self.assertIn("listening on http://127.0.0.1:%d\n" % self.h.port, self.h.log())


class Authentication(SharedHost):
    def test_credentials(self):
        cases = [
            ("none", None, 401),
            ("wrong password", ("admin", self.h.password + "x"), 401),
            ("unknown user", ("root", self.h.password), 401),
            ("empty password", ("admin", ""), 401),
            ("admin", True, 200),
        ]
        for why, auth, expected in cases:
            with self.subTest(why):
                status, headers, _ = self.h.request("GET", "/Test/Auth", auth=auth)
                self.assertEqual(status, expected)
                if expected == 401:
                    self.assertEqual(headers.get("www-authenticate"), 'Basic realm="SysAdmin"')

    def test_broken_authorization_headers(self):
        for value in ("Basic !!!", "Bearer abc", "Basic " + base64.b64encode(b"nocolon").decode()):
            with self.subTest(value):
                status, _, _ = self.h.request("GET", "/Test/Auth", auth=None,
                                              headers={"Authorization": value})
                self.assertEqual(status, 401)

    def test_user_and_secret_reach_the_plugin(self):
        got = self.json("GET", "/Test/Auth")
        self.assertEqual(got, {"User": "admin", "Secret": self.h.password})

    def test_login_returns_the_password_salt(self):
        got = self.json("GET", "/login")
        with open(os.path.join(self.h.root, "usr/local/pellar/share/ZorvAuth/data/users.ini")) as f:
            line = [l for l in f if l.startswith("admin")][0]
        salt = line.split("$")[2]
        self.assertEqual(got, {"user": "admin", "salt": salt})
        self.assertEqual(len(base64.b64decode(salt)), 16)
        for auth in (None, ("admin", "wrong")):
            with self.subTest(auth=auth):
                status, headers, _ = self.h.request("GET", "/login", auth=auth)
                self.assertEqual(status, 401)
                self.assertIn("www-authenticate", headers)

    def test_runtime_key_file_and_sealing(self):
        path = os.path.join(self.h.root, "etc/pellar/ws_runtime.key")
        st = os.stat(path)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o600)
        with open(path, "rb") as f:
            key = f.read()
        self.assertEqual(len(key), 32)

        status, headers, sealed = self.h.request("GET", "/Test/Seal?Text=A1:B2:7")
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("x-round-trip"), "ok")
        self.assertEqual(len(sealed), 16 + 12 + 7 + 16)
        try:
            from cryptography.hazmat.primitives.ciphers.aead import AESGCM
        except ImportError:
            self.skipTest("python3-cryptography missing")
        salt, nonce, rest = sealed[:16], sealed[16:28], sealed[28:]
        aes_key = hashlib.pbkdf2_hmac("sha256", key, salt, 10000, 32)
        self.assertEqual(AESGCM(aes_key).decrypt(nonce, rest, None), b"A1:B2:7")

    def test_log_holds_no_secrets(self):
        secret_value = "S3cretValue"
        self.h.request("GET", "/Test/Echo?_d=%s&k=%s" % (secret_value, secret_value))
        body, headers = multipart([("k", secret_value.encode()), ("s", secret_value.encode()),
                                   ("zipped", secret_value.encode())])
        self.h.request("POST", "/Test/Echo", body=body, headers=headers)
        self.h.request("POST", "/Test/Echo", body="options=1&k=" + secret_value,
                       headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.h.request("GET", "/Test/Auth", auth=("admin", "wrong-" + secret_value))
        self.h.request("GET", "/login")
        log = self.h.log()
        token = base64.b64encode(("admin:" + self.h.password).encode()).decode()
        for secret in (secret_value, self.h.password, token, "Authorization"):
            with self.subTest(secret=secret):
                self.assertNotIn(secret, log)
        self.assertIn("access: GET /Test/Echo 200", log)


class LimitsAndAnonymous(SharedHost):
    HOST_KW = {"allow_anonymous": True, "args": ["--max-body", "100", "--threads", "2"]}

    def test_body_limit(self):
        cases = [("at the limit", 100, 200), ("one byte over", 101, 413),
                 ("far over", 5000, 413)]
        for why, size, expected in cases:
            with self.subTest(why):
                status, _, body = self.h.request("POST", "/Test/Body", body=b"x" * size,
                                                 auth=None)
                self.assertEqual(status, expected)
                if expected == 200:
                    self.assertEqual(len(body), size)

    def test_a_body_announced_over_the_limit_is_refused_before_it_is_sent(self):
        import socket
        for announced in (101, 150, 10 ** 12):
            with self.subTest(announced=announced):
                with socket.create_connection(("127.0.0.1", self.h.port), timeout=30) as s:
                    s.sendall(b"POST /Test/Body HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                              b"Content-Length: %d\r\n\r\n" % announced)
                    # No byte of the body is sent: the reply comes all the same.
                    reply = b""
                    while b"\r\n\r\n" not in reply:
                        data = s.recv(4096)
                        if not data:
                            break
                        reply += data
                self.assertTrue(reply.startswith(b"HTTP/1.1 413 "), reply[:200])
                status, _, body = self.h.request("GET", "/metrics")
                self.assertEqual(status, 200)
                text = body.decode()
                self.assertRegex(text, r"(?m)^wshost_request_bodies_held 0$")
                self.assertRegex(text, r"(?m)^wshost_request_body_bytes_held 0$")

    def test_chunked_body_limit(self):
        import http.client
        for why, chunks, expected in [("fits", [b"x" * 50, b"y" * 50], 200),
                                      ("grows past the limit", [b"x" * 60, b"y" * 60], 413)]:
            with self.subTest(why):
                conn = http.client.HTTPConnection("127.0.0.1", self.h.port, timeout=60)
                try:
                    conn.request("POST", "/Test/Body", body=iter(chunks), encode_chunked=True)
                    resp = conn.getresponse()
                    data = resp.read()
                finally:
                    conn.close()
                self.assertEqual(resp.status, expected)
                if expected == 200:
                    self.assertEqual(data, b"".join(chunks))

    def test_anonymous_request_reaches_the_plugin_without_user(self):
        got = self.json("GET", "/Test/Auth", auth=None)
        self.assertEqual(got, {"User": "(none)", "Secret": ""})
        self.assertIn("--allow-anonymous", self.h.log())

    def test_wrong_credentials_still_refused(self):
        status, _, _ = self.h.request("GET", "/Test/Auth", auth=("admin", "nope"))
        self.assertEqual(status, 401)


class Lifecycle(unittest.TestCase):
    def test_stop_waits_for_the_request_in_progress_then_finalizes(self):
        result = {}
        tmp = tempfile.mkdtemp(prefix="zorv-fin-")
        marker = os.path.join(tmp, "finalized")
        os.environ["WS_TESTPLUGIN_FINALIZE_FILE"] = marker
        try:
            ctx = Host(args=MOUNTS)
            h = ctx.__enter__()
        finally:
            del os.environ["WS_TESTPLUGIN_FINALIZE_FILE"]
        try:
            inside = os.path.join(tmp, "inside-run")

            def slow():
                result["reply"] = h.request("GET", "/Test/Slow?Millis=1500&Marker=" + inside)

            t = threading.Thread(target=slow)
            t.start()
            deadline = time.monotonic() + 60
            while not os.path.exists(inside) and time.monotonic() < deadline:
                time.sleep(0.02)
            self.assertTrue(os.path.exists(inside), "the request never reached Run")
            code = h.stop(signal.SIGTERM)
            t.join(30)
        finally:
            ctx.__exit__(None, None, None)
        self.assertEqual(code, 0)
        status, _, body = result["reply"]
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"Done": "yes"})
        with open(marker) as f:
            self.assertEqual(f.read(), "finalized\n")
        shutil.rmtree(tmp, ignore_errors=True)

    def test_init_failure_is_survived_and_sighup_calls_init_again(self):
        os.environ["WS_TESTPLUGIN_THROW_INIT"] = "1"
        try:
            ctx = Host(args=MOUNTS)
            h = ctx.__enter__()
        finally:
            del os.environ["WS_TESTPLUGIN_THROW_INIT"]
        try:
            self.assertIn("Test: Init raised: test plug-in refuses to start", h.log())
            status, _, body = h.request("GET", "/Test/Lifecycle")
            self.assertEqual(status, 200)
            self.assertEqual(json.loads(body), {"InitCount": 1, "HasManager": 1})
            h.proc.send_signal(signal.SIGHUP)
            deadline = time.monotonic() + 30
            while h.log().count("Init raised") < 2 and time.monotonic() < deadline:
                time.sleep(0.05)
            status, _, body = h.request("GET", "/Test/Lifecycle")
            self.assertEqual(json.loads(body)["InitCount"], 2)
        finally:
            ctx.__exit__(None, None, None)


if __name__ == "__main__":
    unittest.main()
