"""Web server resource commands through wshost on a temporary system root:
listing, reading and posting WebServerConfig XML, enabled state, the
configuration tool, safe mode, the 64/32-bit toggle and the SSL service probe.
"""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.parse

from harness import Host, error_body

APPWEB = "etc/pellar/appweb"
SYSTEM_INI = APPWEB + "/ZorvSystemWebServer.ini"
APP_INI = APPWEB + "/ZorvWebAppServer.ini"
SAFE_SYSTEM_INI = "mnt/userfs/etc/pellar/appweb/ZorvSystemWebServer.ini"
CERTKEEPER = "var/local/pellar/webservices/ZORV/KelWSSslAdmin/libcertkeeper.so"
APP64_LOCK = "var/tmp/pellar/shared/mutex/ZorvApplicationWebServer64"

HEAD = ('<?xml version="1.0" encoding="utf-8"?>\n<WebServerConfig>\n<GlobalDirectives>\n'
        '<Ports>\n<Listen Enabled="%s">%d</Listen>\n</Ports>\n</GlobalDirectives>\n')
TAIL = "</WebServerConfig>\n"

GET_ERR = "Internal server error getting web server configuration. Result %d. Message: %s"
SET_ERR = "Internal server error setting web server resource. Result %d. Message: %s"

MINIMAL_INI = ('[Default]\nEnabled = True\nPort = 80\n\n[Hosts]\nDefault = "Default"\nA = "alpha"\n\n'
               '[A]\nEnabled = True\nPort = 81\nAddress = "1.1.1.1"\nSSLEnabled = False\n\n')


def host_element(name, ip, port, cert=None, key=None):
    text = '<VirtualHost HostIP="%s" HostPort="%d" HostName="%s">\n' % (ip, port, name)
    if cert is None:
        return text + '<SSL Enabled="false">\n</SSL>\n</VirtualHost>\n'
    return (text + '<SSL Enabled="true">\n<Certificate Path="%s"/>\n<CertificateKey Path="%s"/>\n'
            '</SSL>\n</VirtualHost>\n' % (cert, key))


class WebServerCase(unittest.TestCase):
    """One wshost for the class; every test restores the files it changes."""
    HOST_ARGS = []

    @classmethod
    def setUpClass(cls):
        cls.host = Host(allow_anonymous=True, args=cls.HOST_ARGS)
        cls.host.__enter__()
        root = cls.host.root
        cls.originals = {}
        for rel in (SYSTEM_INI, APP_INI):
            with open(os.path.join(root, rel), "rb") as f:
                cls.originals[rel] = f.read()

    @classmethod
    def tearDownClass(cls):
        cls.host.__exit__(None, None, None)

    def setUp(self):
        root = self.host.root
        for rel, data in self.originals.items():
            self.write(rel, data)
        for rel in ("etc/pellar/safemode", SAFE_SYSTEM_INI, "etc/pellar/zorvrt.ini"):
            path = os.path.join(root, rel)
            if os.path.isdir(path):
                shutil.rmtree(path)
            elif os.path.exists(path):
                os.unlink(path)
        path = os.path.join(root, CERTKEEPER)
        if os.path.isdir(path):
            os.rmdir(path)
        if not os.path.exists(path):
            self.write(CERTKEEPER, b"x")

    # -- helpers -------------------------------------------------------------

    def path(self, rel):
        return os.path.join(self.host.root, rel)

    def write(self, rel, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        os.makedirs(os.path.dirname(self.path(rel)), exist_ok=True)
        with open(self.path(rel), "wb") as f:
            f.write(data)

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def call(self, method, params=None, body=None, http="GET"):
        query = "?" + urllib.parse.urlencode(params) if params else ""
        headers = {"Content-Type": "text/xml"} if body is not None else None
        return self.host.request(http, "/SysAdmin/%s%s" % (method, query), body=body,
                                 headers=headers, auth=None)

    def get_resource(self, server, resource):
        return self.call("GetWebServerResource", {"ServerName": server, "Resource": resource})

    def set_resource(self, server, resource, body):
        return self.call("SetWebServerResource", {"ServerName": server, "Resource": resource},
                         body=body, http="POST")

    def assertError(self, reply, status, reason):
        got_status, headers, body = reply
        self.assertEqual((got_status, headers.get("reason-phrase")), (status, reason))
        self.assertEqual(body, error_body(status, headers))

    def assertBody(self, reply, body, mime):
        status, headers, got = reply
        self.assertEqual(status, 200, headers.get("reason-phrase"))
        self.assertEqual(got, body)
        self.assertTrue(headers.get("content-type", "").startswith(mime), headers)
        self.assertNotIn("reason-phrase", headers)


class Listing(WebServerCase):
    def test_listing_follows_the_files(self):
        self.assertBody(self.call("GetAllWebServers"), b"System\r\nApplication64+\r\n", "text/plain")
        os.unlink(self.path(APP_INI))
        self.assertBody(self.call("GetAllWebServers"), b"System\r\n", "text/plain")

    def test_ssl_installed_probe(self):
        self.assertBody(self.call("SSLInstalled"), b"true", "text/plain")
        os.unlink(self.path(CERTKEEPER))
        self.assertBody(self.call("SSLInstalled"), b"false", "text/plain")
        os.mkdir(self.path(CERTKEEPER))
        self.assertBody(self.call("sslinstalled"), b"false", "text/plain")

    def test_toggle_is_not_permitted(self):
        self.assertError(self.call("ToggleAppServers"), 500,
                         "Internal server error toggling 64/32 bit web servers. Result 5. "
                         "Message: Operation not permitted")


class ReadConfig(WebServerCase):
    def test_system_root_documents(self):
        cert = "/var/local/pellar/certstore/server_certs/server.cer"
        key = "/var/local/pellar/certstore/server_certs/server.key"
        cases = [
            ("System", "Config",
             HEAD % ("true", 80) + host_element("controller-ssl", "0.0.0.0", 443, cert, key)
             + host_element("maintenance", "127.0.0.1", 8081) + TAIL),
            ("application64", "config",
             HEAD % ("true", 8080) + host_element("apps-ssl", "0.0.0.0", 8443, cert, key) + TAIL),
            ("Application", "CONFIG",
             HEAD % ("true", 8080) + host_element("apps-ssl", "0.0.0.0", 8443, cert, key) + TAIL),
        ]
        for server, resource, xml in cases:
            with self.subTest(server=server):
                self.assertBody(self.get_resource(server, resource), xml.encode(), "text/xml")

    def test_rendered_ini_files(self):
        cases = [
            ("listener only, disabled",
             '[Default]\nEnabled = False\nPort = 0\n[Hosts]\nDefault = "Default"\n',
             HEAD % ("false", 0) + TAIL),
            ("disabled hosts are left out, others sorted by name",
             '[Default]\nEnabled = True\nPort = 65535\n[Hosts]\nX = "zeta"\nY = "Beta"\nZ = "off"\n'
             '[X]\nEnabled = True\nPort = 1\nAddress = "10.0.0.1"\nSSLEnabled = False\n'
             '[Y]\nEnabled = True\nPort = 2\nAddress = "10.0.0.2"\nSSLEnabled = False\n'
             '[Z]\nEnabled = False\nPort = 3\nAddress = "10.0.0.3"\nSSLEnabled = False\n',
             HEAD % ("true", 65535) + host_element("Beta", "10.0.0.2", 2)
             + host_element("zeta", "10.0.0.1", 1) + TAIL),
            ("special characters are escaped",
             '[Default]\nEnabled = True\nPort = 80\n[Hosts]\nX = "a&b \\"q\\" <i>"\n'
             '[X]\nEnabled = True\nPort = 1\nAddress = "it\'s"\nSSLEnabled = True\n'
             'SSLCertificateFile = "/c&d"\nSSLCertificateKeyFile = "/k>"\n',
             HEAD % ("true", 80)
             + host_element("a&amp;b &quot;q&quot; &lt;i&gt;", "it&apos;s", 1, "/c&amp;d", "/k&gt;")
             + TAIL),
        ]
        for reason, ini, xml in cases:
            with self.subTest(reason):
                self.write(SYSTEM_INI, ini)
                self.assertBody(self.get_resource("System", "Config"), xml.encode(), "text/xml")

    def test_config_errors(self):
        cases = [
            ("missing file", None, 3, "File system error"),
            ("malformed file", "[Default]\nEnabled = True\n", 1, "Invalid configuration file"),
        ]
        for reason, ini, code, text in cases:
            with self.subTest(reason):
                if ini is None:
                    os.unlink(self.path(SYSTEM_INI))
                else:
                    self.write(SYSTEM_INI, ini)
                self.assertError(self.get_resource("System", "Config"), 500, GET_ERR % (code, text))
        self.assertError(self.get_resource("Nobody", "Config"), 500, GET_ERR % (3, "File system error"))

    def ini_rendering_to(self, total, name_char="h"):
        """An INI file whose one host has a name making the raw document total bytes."""
        template = ('[Default]\nEnabled = True\nPort = 80\n[Hosts]\nX = "%s"\n'
                    '[X]\nEnabled = True\nPort = 1\nAddress = "a"\nSSLEnabled = False\n')
        base = len((HEAD % ("true", 80) + host_element("", "a", 1) + TAIL).encode())
        return template % (name_char * (total - base))

    def test_4096_byte_limit(self):
        self.write(SYSTEM_INI, self.ini_rendering_to(4096))
        status, _, body = self.get_resource("System", "Config")
        self.assertEqual((status, len(body)), (200, 4096))
        self.write(SYSTEM_INI, self.ini_rendering_to(4097))
        self.assertError(self.get_resource("System", "Config"), 500, GET_ERR % (6, "Buffer overrun"))

    def test_limit_counts_the_escaped_text(self):
        # 4000 bytes as stored, 4120 once the 30 '&' render as "&amp;".
        self.write(SYSTEM_INI, self.ini_rendering_to(4000).replace('"' + "h" * 30, '"' + "&" * 30))
        self.assertError(self.get_resource("System", "Config"), 500, GET_ERR % (6, "Buffer overrun"))

    def test_is_enabled(self):
        cases = [("System", b"true"), ("Nobody", b"true"), ("Application64", b"false"),
                 ("Application", b"false")]
        for server, answer in cases:
            with self.subTest(server=server):
                self.assertBody(self.get_resource(server, "isenabled"), answer, "text/plain")

    def test_application_server_runs_while_another_process_holds_its_lock(self):
        lock = self.path(APP64_LOCK)
        holder = subprocess.Popen(
            [sys.executable, "-c",
             "import fcntl, os, sys, time\n"
             "fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o666)\n"
             "fcntl.flock(fd, fcntl.LOCK_EX)\n"
             "print('held', flush=True)\n"
             "sys.stdin.read()\n", lock],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline(), b"held\n")
            self.assertBody(self.get_resource("Application64", "IsEnabled"), b"true", "text/plain")
            self.assertBody(self.get_resource("Application", "IsEnabled"), b"false", "text/plain")
        finally:
            holder.stdin.close()
            holder.wait(30)
            holder.stdout.close()
        self.assertBody(self.get_resource("Application64", "IsEnabled"), b"false", "text/plain")

    def test_bad_resources(self):
        for resource in ("Restart", "", "Configs"):
            with self.subTest(resource=resource):
                self.assertError(self.get_resource("System", resource), 400, "Bad parameter")
        self.assertError(self.call("GetWebServerResource", {"ServerName": "System"}), 400,
                         "Bad parameter")

    def test_safe_mode_moves_only_the_system_file(self):
        self.write("etc/pellar/safemode", "")
        self.assertError(self.get_resource("System", "Config"), 500, GET_ERR % (3, "File system error"))
        self.write(SAFE_SYSTEM_INI, MINIMAL_INI)
        self.assertBody(self.get_resource("System", "Config"),
                        (HEAD % ("true", 80) + host_element("alpha", "1.1.1.1", 81) + TAIL).encode(),
                        "text/xml")
        status, _, body = self.get_resource("Application64", "Config")
        self.assertEqual(status, 200)
        self.assertIn(b'HostName="apps-ssl"', body)
        self.assertEqual(self.set_resource("System", "Config",
                                           '<VirtualHost HostName="alpha" HostIP="2" HostPort="82"/>')[0],
                         200)
        self.assertIn(b'Port = 82', self.read(SAFE_SYSTEM_INI))
        self.assertEqual(self.read(SYSTEM_INI), self.originals[SYSTEM_INI])


class WriteConfig(WebServerCase):
    def test_round_trip_keeps_the_configuration(self):
        hosts = "".join('H%d = "host-%d"\n' % (i, i) for i in range(12))
        sections = "".join('[H%d]\nEnabled = True\nPort = %d\nAddress = "10.0.0.%d"\nSSLEnabled = %s\n'
                           'SSLCertificateFile = "/c%d"\nSSLCertificateKeyFile = "/k%d"\n'
                           % (i, 9000 + i, i, "True" if i % 2 else "False", i, i) for i in range(12))
        self.write(SYSTEM_INI, '[Default]\nEnabled = False\nPort = 88\n[Hosts]\nDefault = "Default"\n'
                   + hosts + 'HD = "disabled-host"\n' + sections
                   + '[HD]\nEnabled = False\nPort = 1\nAddress = "x"\nSSLEnabled = False\n')
        status, _, xml = self.get_resource("System", "Config")
        self.assertEqual(status, 200)
        self.assertGreater(len(xml), 1024, "posted through the runtime's second read")
        reply = self.set_resource("System", "Config", xml)
        self.assertEqual(reply[0], 200, reply[1].get("reason-phrase"))
        self.assertNotIn("reason-phrase", reply[1])
        self.assertEqual(reply[2], b"")
        self.assertEqual(self.get_resource("System", "Config")[2], xml)
        self.assertIn('HD = "disabled-host"', self.read(SYSTEM_INI).decode())
        self.assertIn('[HD]\nEnabled = False\n', self.read(SYSTEM_INI).decode())

    def test_bodies_around_the_first_read_buffer(self):
        for size in (1022, 1023, 1024, 1025, 5000):
            with self.subTest(size=size):
                doc = '<VirtualHost HostName="maintenance" HostIP="1" HostPort="%d"/>' % size
                doc += "<!--" + "x" * (size - len(doc) - 7) + "-->"
                self.assertEqual(len(doc), size)
                self.assertEqual(self.set_resource("System", "Config", doc)[0], 200)
                self.assertIn(b"Port = %d\n" % size, self.read(SYSTEM_INI))

    def test_posted_changes_apply(self):
        doc = ('<WebServerConfig><GlobalDirectives><Ports><Listen Enabled="false">8080</Listen>'
               '</Ports></GlobalDirectives>'
               '<VirtualHost HostName="maintenance" Remove="TRUE"/>'
               '<VirtualHost HostName="controller-ssl" Remove="true"/>'
               '<VirtualHost HostName="new &amp; &quot;odd&quot;" HostIP="10.9.9.9" HostPort="9443">'
               '<SSL Enabled="True"><Certificate Path="/n.cer"/><CertificateKey Path="/n.key"/></SSL>'
               '</VirtualHost></WebServerConfig>')
        self.assertEqual(self.set_resource("system", "config", doc)[0], 200)
        self.assertBody(self.get_resource("System", "Config"),
                        (HEAD % ("false", 8080)
                         + host_element("new &amp; &quot;odd&quot;", "10.9.9.9", 9443, "/n.cer", "/n.key")
                         + TAIL).encode(), "text/xml")
        ini = self.read(SYSTEM_INI).decode()
        self.assertIn('[DefaultSSL]\nEnabled = False\n', ini)
        self.assertNotIn("maintenance", ini)
        self.assertRegex(ini, r'\n_[0-9A-F]{8}-[0-9A-F]{4}-1[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12} = '
                              r'"new & \\"odd\\""\n')

    def test_malformed_documents_save_nothing(self):
        cases = [
            ("empty body", b""),
            ("truncated", b'<WebServerConfig><VirtualHost HostName="maintenance" HostIP="1" '
                          b'HostPort="1"/><GlobalDirectives><Listen>9'),
            ("not XML", b"Port=8080"),
            ("unclosed root", b'<WebServerConfig><VirtualHost HostName="x" HostIP="1" HostPort="1"/>'),
        ]
        for reason, body in cases:
            with self.subTest(reason):
                self.assertError(self.set_resource("System", "Config", body), 500,
                                 SET_ERR % (2, "Configuration file parse error"))
                self.assertEqual(self.read(SYSTEM_INI), self.originals[SYSTEM_INI])

    def test_failures_save_nothing(self):
        cases = [
            ("HostPort not a number", "System", '<VirtualHost HostName="x" HostIP="1" HostPort="http"/>',
             11, "Fatal error"),
            ("negative HostPort", "System", '<VirtualHost HostName="maintenance" HostIP="1" HostPort="-1"/>',
             11, "Fatal error"),
            ("Listen port on its own line", "System",
             "<WebServerConfig><GlobalDirectives><Listen>\n8080\n</Listen></GlobalDirectives>"
             "</WebServerConfig>", 11, "Fatal error"),
            ("no such instance", "Nobody", "<WebServerConfig/>", 3, "File system error"),
        ]
        for reason, server, body, code, text in cases:
            with self.subTest(reason):
                self.assertError(self.set_resource(server, "Config", body), 500, SET_ERR % (code, text))
                self.assertEqual(self.read(SYSTEM_INI), self.originals[SYSTEM_INI])
        self.write(SYSTEM_INI, "[Default]\nEnabled = True\nPort = 80\n")
        self.assertError(self.set_resource("System", "Config", '<VirtualHost HostName="x" HostPort="1"/>'),
                         500, SET_ERR % (2, "Configuration file parse error"))

    def test_parallel_posts_all_take_effect(self):
        def post(i):
            doc = '<VirtualHost HostName="parallel-%02d" HostIP="10.1.0.%d" HostPort="%d"/>' % (
                i, i, 9000 + i)
            return self.set_resource("System", "Config", doc)[0]

        with concurrent.futures.ThreadPoolExecutor(max_workers=20) as pool:
            statuses = list(pool.map(post, range(20)))
        self.assertEqual(statuses, [200] * 20)
        _, _, xml = self.get_resource("System", "Config")
        names = re.findall(rb'HostName="(parallel-\d\d)"', xml)
        self.assertEqual(sorted(names), [b"parallel-%02d" % i for i in range(20)])

    def test_configurations_that_could_not_be_read_back_are_refused(self):
        thirty = "".join(host_element("host%d.example" % i, "192.168.100.%d" % i, 443,
                                      "/etc/ssl/host%d.cer" % i, "/etc/ssl/host%d.key" % i)
                         for i in range(30))
        cases = [
            ("thirty virtual hosts", HEAD % ("true", 80) + thirty + TAIL),
            ("a 3 MB host name", host_element("n" * (3 << 20), "1", 1)),
            ("a 100 KB host name", host_element("n" * 100000, "1", 1)),
        ]
        for reason, body in cases:
            with self.subTest(reason):
                self.assertError(self.set_resource("System", "Config", body), 500,
                                 SET_ERR % (6, "Buffer overrun"))
                self.assertEqual(self.read(SYSTEM_INI), self.originals[SYSTEM_INI])
                self.assertEqual(self.get_resource("System", "Config")[0], 200)

    def test_bodies_around_the_posted_body_limit(self):
        for size, status in ((1 << 20, 200), ((1 << 20) + 1, 500)):
            with self.subTest(size=size):
                doc = '<VirtualHost HostName="maintenance" HostIP="1" HostPort="%d"/>' % (size % 65536)
                doc += "<!--" + "x" * (size - len(doc) - 7) + "-->"
                self.assertEqual(len(doc), size)
                reply = self.set_resource("System", "Config", doc)
                self.assertEqual(reply[0], status)
                if status == 500:
                    self.assertError(reply, 500, SET_ERR % (6, "Buffer overrun"))

    def test_refused_posts_do_not_grow_the_file(self):
        body = host_element("n" * (512 << 10), "1", 1)
        for _ in range(5):
            self.assertError(self.set_resource("System", "Config", body), 500,
                             SET_ERR % (6, "Buffer overrun"))
        self.assertEqual(self.read(SYSTEM_INI), self.originals[SYSTEM_INI])

    def test_line_breaks_and_tabs_survive_a_round_trip(self):
        self.write(SYSTEM_INI, MINIMAL_INI)
        doc = ('<VirtualHost HostName="tab&#9;name" HostIP="line&#10;feed&#13;return" HostPort="90">'
               '<SSL Enabled="true"><Certificate Path="/c&#9;"/><CertificateKey Path="&#10;/k"/></SSL>'
               '</VirtualHost>')
        self.assertEqual(self.set_resource("System", "Config", doc)[0], 200)
        stored = self.read(SYSTEM_INI)
        status, _, xml = self.get_resource("System", "Config")
        self.assertEqual(status, 200)
        self.assertIn(b'HostIP="line&#10;feed&#13;return" HostPort="90" HostName="tab&#9;name"', xml)
        for _ in range(2):
            self.assertEqual(self.set_resource("System", "Config", xml)[0], 200)
            self.assertEqual(self.read(SYSTEM_INI), stored, "no value changed, no host added")

    def test_stored_text_xml_cannot_carry_fails_reading(self):
        for reason, address in (("control character", '"a\\x01"'), ("Latin-1 byte", b'"caf\xe9"'),
                                ("escaped Latin-1 byte", '"caf\\xe9"')):
            with self.subTest(reason):
                if isinstance(address, bytes):
                    address = address.decode("latin-1")
                ini = MINIMAL_INI.replace('"1.1.1.1"', address)
                self.write(SYSTEM_INI, ini.encode("latin-1"))
                self.assertError(self.get_resource("System", "Config"), 500,
                                 GET_ERR % (1, "Invalid configuration file"))

    def test_other_resources(self):
        self.assertError(self.set_resource("System", "Restart", ""), 501, "This function is not implemented")
        self.assertError(self.set_resource("System", "Bogus", ""), 400, "Bad parameter")


class EnabledState(WebServerCase):
    # 32 workers on fresh connections from one address: the host may still
    # count a connection the client has just closed, so its default limit of
    # 32 per address would refuse some of them.
    HOST_ARGS = ["--max-connections-per-address", "256"]
    TOKEN = re.compile(r'^WebAppServer\.Enabled = "(True|False)"$', re.M)

    def recorded(self):
        path = self.path("etc/pellar/zorvrt.ini")
        if not os.path.exists(path):
            return None
        with open(path) as f:
            text = f.read()
        self.assertIn("[KELRT]", text)
        found = self.TOKEN.findall(text)
        return found[-1] if found else None

    def test_configuration_tool_records_the_token(self):
        cases = [("TRUE", "True"), ("true", "True"), ("yes", "False"), ("1", "False"), ("", "False"),
                 ("True", "True"), ("false", "False")]
        for body, value in cases:
            with self.subTest(body=body):
                reply = self.set_resource("Application64", "IsEnabled", body)
                self.assertEqual(reply[0], 200, reply[1].get("reason-phrase"))
                self.assertEqual(self.recorded(), value)

    def test_system_cannot_be_toggled(self):
        self.assertError(self.set_resource("SYSTEM", "isenabled", "true"), 500,
                         SET_ERR % (5, "Operation not permitted"))
        self.assertIsNone(self.recorded())

    def test_parallel_first_posts_all_succeed(self):
        # Each round starts without zorvrt.ini, so every tool run of the
        # round may be the one that creates it.
        for round_ in range(6):
            with self.subTest(round=round_):
                path = self.path("etc/pellar/zorvrt.ini")
                if os.path.exists(path):
                    os.unlink(path)
                with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
                    replies = list(pool.map(
                        lambda _: self.set_resource("Application64", "IsEnabled", "true"),
                        range(16)))
                self.assertEqual([(r[0], r[1].get("reason-phrase")) for r in replies],
                                 [(200, None)] * 16)
                self.assertEqual(self.recorded(), "True")

    def test_parallel_probes_never_see_each_other(self):
        # Probes of one process and of other processes meet at the lock
        # file; none may take another for a running server.
        def probe(_):
            status, headers, body = self.get_resource("Application64", "IsEnabled")
            return status, body

        with concurrent.futures.ThreadPoolExecutor(max_workers=32) as pool:
            answers = list(pool.map(probe, range(2000), timeout=600))
        self.assertEqual(answers.count((200, b"false")), 2000,
                         sorted(set(a for a in answers if a != (200, b"false"))))

    def test_parallel_probes_see_a_running_server(self):
        lock = self.path(APP64_LOCK)
        holder = subprocess.Popen(
            ["flock", lock, "/bin/sh", "-c", "echo held; exec cat"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline(), b"held\n")
            with concurrent.futures.ThreadPoolExecutor(max_workers=32) as pool:
                answers = list(pool.map(
                    lambda _: self.get_resource("Application64", "IsEnabled")[::2], range(500),
                    timeout=600))
            self.assertEqual(answers.count((200, b"true")), 500)
        finally:
            holder.stdin.close()
            holder.wait(30)
            holder.stdout.close()
        self.assertBody(self.get_resource("Application64", "IsEnabled"), b"false", "text/plain")

    def test_missing_tool_is_not_permitted(self):
        tool = self.path("usr/local/pellar/bin/zorvrtcfg")
        saved = tool + ".saved"
        os.rename(tool, saved)
        try:
            self.assertError(self.set_resource("Application64", "IsEnabled", "true"), 500,
                             SET_ERR % (5, "Operation not permitted"))
        finally:
            os.rename(saved, tool)


class ConfigurationTool(unittest.TestCase):
    """zorvrtcfg on its own, against a private system root."""

    TOOL = os.path.join(os.environ.get("ZORV_BUILD_DIR", os.path.join(
        os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "build")),
        "bin", "zorvrtcfg")

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zorv-rtcfg-")
        os.makedirs(os.path.join(self.root, "etc/pellar"))
        self.ini = os.path.join(self.root, "etc/pellar/zorvrt.ini")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_tool(self, *args, root=None):
        env = dict(os.environ, ZORVSYSROOT=root or self.root)
        return subprocess.run([self.TOOL] + list(args), env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)

    def test_settings_are_stored_and_kept(self):
        with open(self.ini, "w") as f:
            f.write('[Other]\nKeep = "me"\n')
        for setting in ("section=KELRT,token=WebAppServer.Enabled,value=True",
                        "section=KELRT,token=List,value=a,b=c",
                        "section=KELRT,token=Empty,value=",
                        "section=KELRT,token=WebAppServer.Enabled,value=False"):
            with self.subTest(setting):
                done = self.run_tool("--set", setting)
                self.assertEqual(done.returncode, 0, done.stderr)
        with open(self.ini) as f:
            self.assertEqual(f.read(), '[Other]\nKeep = "me"\n\n[KELRT]\nWebAppServer.Enabled = "False"\n'
                                       'List = "a,b=c"\nEmpty = ""\n\n')

    def test_bad_usage_exits_2(self):
        cases = [(), ("--set",), ("--get", "section=a,token=b,value=c"),
                 ("--set", "section=a,token=b"), ("--set", "token=b,section=a,value=c"),
                 ("--set", "section=,token=b,value=c"), ("--set", "section=a,token=,value=c"),
                 ("--set", "section=a,token=b,value=c", "extra")]
        for args in cases:
            with self.subTest(args=args):
                done = self.run_tool(*args)
                self.assertEqual(done.returncode, 2)
                self.assertIn(b"usage: zorvrtcfg", done.stderr)
        self.assertFalse(os.path.exists(self.ini))

    def test_parallel_runs_all_store_their_setting(self):
        # Many tool runs at once, the first ones racing to create the file:
        # every run succeeds and no setting is lost.
        env = dict(os.environ, ZORVSYSROOT=self.root)
        for round_ in range(3):
            with self.subTest(round=round_):
                if os.path.exists(self.ini):
                    os.unlink(self.ini)
                runs = [subprocess.Popen([self.TOOL, "--set", "section=S%d,token=T%d,value=V%d"
                                          % (i % 3, i, i)], env=env,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                        for i in range(24)]
                failures = []
                for i, run in enumerate(runs):
                    _, err = run.communicate()
                    if run.returncode != 0:
                        failures.append((i, run.returncode, err))
                self.assertEqual(failures, [])
                with open(self.ini) as f:
                    text = f.read()
                for i in range(24):
                    self.assertIn('T%d = "V%d"\n' % (i, i), text)

    def test_unwritable_file_exits_1(self):
        done = self.run_tool("--set", "section=a,token=b,value=c", root=os.path.join(self.root, "missing"))
        self.assertEqual(done.returncode, 1)
        self.assertIn(b"cannot write", done.stderr)


if __name__ == "__main__":
    unittest.main()
