"""Service management through wshost: the services list and the integer
commands acting on the host module's services registry."""

import concurrent.futures
import json
import os
import unittest
import urllib.parse

from harness import Host

SERVICES = ["DataLogger", "MotionControl", "Diagnostics"]
REGISTRY = "var/local/pellar/webservices/registry.ini"
# The code of a manager call that failed for a reason other than an unknown
# name (0x80004005 as a signed 32-bit number).
MANAGER_FAILED = 0x80004005 - (1 << 32)


def command(h, code, data=None, method="AnyName", post=False):
    params = {}
    if code is not None:
        params["Command"] = str(code)
    if data is not None:
        params["Command_Data"] = data
    query = urllib.parse.urlencode(params)
    if post:
        return h.request("POST", "/SysAdmin/" + method, body=query,
                         headers={"Content-Type": "application/x-www-form-urlencoded"})
    return h.request("GET", "/SysAdmin/%s?%s" % (method, query))


def outputs(test, reply):
    status, headers, body = reply
    test.assertEqual(headers.get("content-type"), "application/json")
    return json.loads(body.decode("utf-8"))


class ServiceCommandsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = Host()
        cls.host.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)

    def status_of(self, name):
        reply = command(self.host, 13, name)
        self.assertEqual(reply[0], 200)
        return outputs(self, reply)

    def test_information_commands_return_the_registry_items(self):
        cases = [
            (11, "RoutingTemplateInfo", "DataLogger", "/DataLogger/{method}"),
            (12, "VirtualHostInfo", "MotionControl", "DefaultSSL"),
            (13, "Status", "Diagnostics", "Paused"),
            (14, "PID", "DataLogger", "1207"),
        ]
        for code, output, name, value in cases:
            with self.subTest(code=code):
                status, headers, body = command(self.host, code, name)
                self.assertEqual(status, 200)
                self.assertNotIn("reason-phrase", headers)
                self.assertEqual(list(outputs(self, (status, headers, body)).items()),
                                 [(output, value), ("Result", 0)])

    def test_unknown_service_answers_404_and_result_minus_two(self):
        # Every command that acts on one service, the deleting one included:
        # a typo is reported, not taken for success.
        registry = os.path.join(self.host.root, REGISTRY)
        with open(registry, "rb") as f:
            before = f.read()
        for code in [2, 3, 5, 7, 11, 12, 13, 14]:
            for name in ["NoSuchService", "DataLoger", "data logger"]:
                with self.subTest(code=code, name=name):
                    status, headers, body = command(self.host, code, name)
                    self.assertEqual((status, headers.get("reason-phrase")),
                                     (404, "Service not found: " + name))
                    self.assertEqual(outputs(self, (status, headers, body)), {"Result": -2})
        with open(registry, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_codes_outside_the_table_answer_400_and_result_minus_one(self):
        for code in [1, 15, -1, 0, 2147483647, None, "abc", "7x"]:
            with self.subTest(code=code):
                status, headers, body = command(self.host, code, "DataLogger")
                self.assertEqual(status, 400)
                self.assertNotIn("reason-phrase", headers)
                self.assertEqual(outputs(self, (status, headers, body)), {"Result": -1})
        self.assertEqual(self.status_of("DataLogger")["Status"], "Running")

    def test_codes_9_and_10_do_nothing(self):
        for code in [9, 10]:
            with self.subTest(code=code):
                reply = command(self.host, code, "DataLogger")
                self.assertEqual(reply[0], 200)
                self.assertEqual(outputs(self, reply), {"Result": 0})

    def test_concurrent_requests_each_get_their_own_answer(self):
        def one(i):
            kind = i % 4
            if kind == 0:
                reply = command(self.host, 14, SERVICES[i % 3])
                return reply[0], outputs(self, reply), {"PID": ["1207", "1213", "1220"][i % 3],
                                                         "Result": 0}
            if kind == 1:
                reply = command(self.host, 99, "x")
                return reply[0], outputs(self, reply), {"Result": -1}
            if kind == 2:
                status, headers, body = self.host.request("GET", "/SysAdmin/GetServerTime")
                return status, list(json.loads(body)), ["ServerTime"]
            status, headers, body = self.host.request("GET", "/SysAdmin/GetAllUserServices")
            return status, body.count(b"<Service "), 3

        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            results = list(pool.map(one, range(64)))
        for i, (status, got, expected) in enumerate(results):
            with self.subTest(request=i):
                self.assertEqual(status, 400 if i % 4 == 1 else 200)
                self.assertEqual(got, expected)

    def test_inputs_may_come_from_a_posted_form(self):
        reply = command(self.host, 14, "MotionControl", post=True)
        self.assertEqual(reply[0], 200)
        self.assertEqual(outputs(self, reply), {"PID": "1213", "Result": 0})


class ServiceControlTest(unittest.TestCase):
    """Each test changes the registry, so each gets its own host."""

    def states(self, h):
        result = {}
        for name in SERVICES:
            reply = command(h, 13, name)
            result[name] = outputs(self, reply)["Status"]
        return result

    def test_pause_resume_and_reset_one_service(self):
        with Host() as h:
            steps = [
                (3, "DataLogger", {"DataLogger": "Paused", "MotionControl": "Running",
                                   "Diagnostics": "Paused"}),
                (5, "Diagnostics", {"DataLogger": "Paused", "MotionControl": "Running",
                                    "Diagnostics": "Running"}),
                (7, "DataLogger", {"DataLogger": "Running", "MotionControl": "Running",
                                   "Diagnostics": "Running"}),
            ]
            for code, name, expected in steps:
                with self.subTest(code=code):
                    reply = command(h, code, name)
                    self.assertEqual(reply[0], 200)
                    self.assertEqual(outputs(self, reply), {"Result": 0})
                    self.assertEqual(self.states(h), expected)

    def test_all_services_commands_ignore_command_data(self):
        with Host() as h:
            steps = [
                (4, {"DataLogger": "Paused", "MotionControl": "Paused", "Diagnostics": "Paused"}),
                (6, {"DataLogger": "Running", "MotionControl": "Running", "Diagnostics": "Running"}),
                (4, {"DataLogger": "Paused", "MotionControl": "Paused", "Diagnostics": "Paused"}),
                (8, {"DataLogger": "Running", "MotionControl": "Running", "Diagnostics": "Running"}),
            ]
            for code, expected in steps:
                with self.subTest(code=code):
                    reply = command(h, code, "NoSuchService")
                    self.assertEqual(outputs(self, reply), {"Result": 0})
                    self.assertEqual(self.states(h), expected)

    def test_delete_removes_the_service_from_the_list(self):
        with Host() as h:
            reply = command(h, 2, "MotionControl")
            self.assertEqual(reply[0], 200)
            self.assertEqual(outputs(self, reply), {"Result": 0})
            status, headers, body = h.request("GET", "/SysAdmin/GetAllUserServices")
            self.assertEqual(status, 200)
            self.assertNotIn(b"MotionControl", body)
            self.assertIn(b'Name="DataLogger"', body)
            # A service that is gone is not found.
            for code in [2, 3, 5, 7]:
                with self.subTest(code=code):
                    status, headers, body = command(h, code, "MotionControl")
                    self.assertEqual((status, headers.get("reason-phrase")),
                                     (404, "Service not found: MotionControl"))
                    self.assertEqual(outputs(self, (status, headers, body)), {"Result": -2})

    def test_other_manager_failures_answer_500_with_its_message(self):
        # A registry the manager cannot read fails every call, those on all
        # services and the list among them, with a code other than "not found".
        def unreadable(root):
            path = os.path.join(root, REGISTRY)
            os.unlink(path)
            os.mkdir(path)

        with Host(setup=unreadable) as h:
            requests = [("AnyName", code) for code in [2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 14]]
            requests.append(("GetAllUserServices", None))
            for method, code in requests:
                with self.subTest(method=method, code=code):
                    status, headers, body = command(h, code, "DataLogger", method=method)
                    self.assertEqual(status, 500)
                    self.assertRegex(headers.get("reason-phrase"),
                                     r"^cannot read the services registry \(-\d+\)$")
                    self.assertEqual(outputs(self, (status, headers, body)),
                                     {"Result": MANAGER_FAILED})
            for code in [9, 10]:
                with self.subTest(code=code):
                    reply = command(h, code, "DataLogger")
                    self.assertEqual(reply[0], 200)
                    self.assertEqual(outputs(self, reply), {"Result": 0})


class ServicesListTest(unittest.TestCase):
    def test_lists_every_service_as_xml(self):
        with Host() as h:
            for method in ["GetAllUserServices", "getallUSERSERVICES"]:
                with self.subTest(method=method):
                    status, headers, body = h.request("GET", "/SysAdmin/" + method)
                    self.assertEqual(status, 200)
                    self.assertEqual(headers.get("content-type"), "text/xml")
                    self.assertEqual(body.decode("utf-8").splitlines(), [
                        "<Services>",
                        '<Service Name="DataLogger" Status="Running"/>',
                        '<Service Name="MotionControl" Status="Running"/>',
                        '<Service Name="Diagnostics" Status="Paused"/>',
                        "</Services>",
                    ])

    def test_a_method_name_with_a_letter_appended_takes_the_integer_path(self):
        with Host() as h:
            status, headers, body = h.request("GET", "/SysAdmin/GetAllUserServicesX")
            self.assertEqual(status, 400)
            self.assertEqual(json.loads(body), {"Result": -1})


if __name__ == "__main__":
    unittest.main()
