"""The server time commands through wshost."""

import json
import time
import unittest

from harness import Host, error_body


class TimeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = Host()
        cls.host.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)

    def test_get_server_time_reports_unix_seconds(self):
        for method in ["GetServerTime", "GETSERVERTIME", "getservertime"]:
            with self.subTest(method=method):
                before = time.time()
                status, headers, body = self.host.request("GET", "/SysAdmin/" + method)
                after = time.time()
                self.assertEqual(status, 200)
                self.assertNotIn("reason-phrase", headers)
                self.assertEqual(headers.get("content-type"), "application/json")
                reply = json.loads(body)
                self.assertEqual(list(reply), ["ServerTime"])
                self.assertIsInstance(reply["ServerTime"], int)
                self.assertGreaterEqual(reply["ServerTime"], int(before) - 1)
                self.assertLessEqual(reply["ServerTime"], int(after) + 1)

    def test_set_server_time_is_refused(self):
        requests = [
            ("GET", "/SysAdmin/SetServerTime", None, None),
            ("POST", "/SysAdmin/setservertime?ServerTime=0", "ServerTime=1700000000",
             {"Content-Type": "application/x-www-form-urlencoded"}),
        ]
        for method, path, body, headers in requests:
            with self.subTest(path=path):
                status, reply_headers, reply = self.host.request(method, path, body=body,
                                                                 headers=headers)
                self.assertEqual(status, 501)
                self.assertEqual(reply_headers.get("reason-phrase"),
                                 "Setting time is not implemented for this platform")
                self.assertEqual(reply, error_body(status, reply_headers))

    def test_without_credentials_the_host_refuses(self):
        status, headers, body = self.host.request("GET", "/SysAdmin/GetServerTime", auth=None)
        self.assertEqual(status, 401)


class AnonymousTimeTest(unittest.TestCase):
    def test_anonymous_requests_reach_the_plugin_when_allowed(self):
        with Host(allow_anonymous=True) as h:
            status, headers, body = h.request("GET", "/SysAdmin/GetServerTime", auth=None)
            self.assertEqual(status, 200)
            self.assertIn("ServerTime", json.loads(body))


if __name__ == "__main__":
    unittest.main()
