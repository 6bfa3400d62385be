"""The Ansible collection against a fleet: 20 wshost processes on loopback,
each with its own system root (half of them serve HTTPS), driven by
ansible-playbook with forks 10."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "e2e"))

from harness import BUILD_DIR, SOURCE_DIR, Host  # noqa: E402

CONTROLLERS = 20
COLLECTIONS = os.path.join(SOURCE_DIR, "ansible")
WSADMIN = os.path.join(BUILD_DIR, "bin", "wsadmin")
SYSTEM_INI = "etc/pellar/appweb/ZorvSystemWebServer.ini"
STORE = "var/local/pellar/certstore/server_certs"
CERT = "/var/local/pellar/certstore/server_certs/server.cer"
KEY = "/var/local/pellar/certstore/server_certs/server.key"
BUNDLE_PASSWORD = "bundle-pw-for-the-fleet"


def https(index):
    return index % 2 == 1


class Fleet(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("ansible-playbook") is None:
            raise unittest.SkipTest("ansible-playbook is missing: run scripts/setup-deps.sh")
        cls.work = tempfile.mkdtemp(prefix="zorv-fleet-")
        cls.hosts = []
        try:
            for i in range(CONTROLLERS):
                cls.hosts.append(Host(tls=https(i)).__enter__())
        except BaseException:
            cls.tearDownClass()
            raise
        cls.inventory = os.path.join(cls.work, "inventory.ini")
        cls.write_inventory()

    @classmethod
    def tearDownClass(cls):
        for host in getattr(cls, "hosts", []):
            if host.proc is not None:
                host.__exit__(None, None, None)
        shutil.rmtree(cls.work, ignore_errors=True)

    @classmethod
    def write_inventory(cls):
        lines = ["[controllers]"]
        for i, h in enumerate(cls.hosts):
            scheme = "https://127.0.0.1" if https(i) else "http://127.0.0.1"
            line = ("c%02d sysadmin_url=%s:%d sysadmin_password_file=%s"
                    % (i, scheme, h.port, os.path.join(h.tmp, "admin.password")))
            if https(i):
                line += " sysadmin_ca_file=%s" % h.cafile
            lines.append(line)
        lines += ["", "[controllers:vars]", "ansible_connection=local",
                  "ansible_python_interpreter=%s" % sys.executable,
                  "sysadmin_wsadmin=%s" % WSADMIN, ""]
        with open(cls.inventory, "w") as f:
            f.write("\n".join(lines))

    def playbook(self, name, tasks, extra=()):
        """Runs tasks on every controller; returns (the run's results as the
        fleet_results callback records them, the output)."""
        path = os.path.join(self.work, name + ".yml")
        with open(path, "w") as f:
            f.write("- hosts: controllers\n  gather_facts: false\n  tasks:\n")
            f.write(tasks)
        results = os.path.join(self.work, name + ".json")
        env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS, ANSIBLE_FORKS="10",
                   ANSIBLE_CALLBACK_PLUGINS=os.path.join(HERE, "callback"),
                   ANSIBLE_CALLBACKS_ENABLED="fleet_results", FLEET_RESULTS=results,
                   ANSIBLE_NOCOLOR="1",
                   ANSIBLE_HOST_KEY_CHECKING="False", ANSIBLE_RETRY_FILES_ENABLED="False",
                   ANSIBLE_LOCAL_TEMP=os.path.join(self.work, "ansible-tmp"),
                   ANSIBLE_HOME=os.path.join(self.work, "ansible-home"))
        done = subprocess.run(["ansible-playbook", "-i", self.inventory, path] + list(extra),
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=300)
        out = done.stdout.decode(errors="replace")
        if not os.path.exists(results):
            self.fail("ansible-playbook recorded nothing:\n" + out)
        with open(results) as f:
            return json.load(f), out

    @staticmethod
    def stats(result):
        return result["stats"]

    @staticmethod
    def failed_tasks(result):
        """Each failed task's host, name and message, for a failure report."""
        lines = []
        for task in result.get("tasks", []):
            for host, outcome in sorted(task.get("hosts", {}).items()):
                if outcome.get("failed") or outcome.get("unreachable"):
                    # A module that raised has its traceback beside the message.
                    why = [outcome.get(k) for k in ("msg", "module_stderr", "exception")]
                    lines.append("%s %s: %s" % (host, task.get("name"),
                                                "\n".join(w for w in why if w) or outcome))
        return "\n".join(lines)

    def count(self, result, what):
        return sum(1 for s in self.stats(result).values() if s.get(what, 0) > 0)

    def read(self, host, rel):
        with open(os.path.join(host.root, rel), "rb") as f:
            return f.read()

    VHOST = ("    - sysadmin.controller.vhost:\n"
             "        server: System\n        name: fleet-portal\n        port: %d\n"
             "        ssl: true\n        cert: " + CERT + "\n        key: " + KEY + "\n")

    def test_1_virtual_host_everywhere_once(self):
        first, _ = self.playbook("vhost", self.VHOST % 9443)
        self.assertEqual(self.count(first, "changed"), CONTROLLERS, first["stats"])
        for h in self.hosts:
            self.assertIn(b'"fleet-portal"', self.read(h, SYSTEM_INI))
        again, _ = self.playbook("vhost", self.VHOST % 9443)
        self.assertEqual(self.count(again, "changed"), 0, again["stats"])
        self.assertEqual(self.count(again, "failures"), 0)

        before = [self.read(h, SYSTEM_INI) for h in self.hosts]
        checked, _ = self.playbook("vhost-check", self.VHOST % 9444, ["--check", "--diff"])
        self.assertEqual(self.count(checked, "changed"), CONTROLLERS)
        task = checked["tasks"][0]["hosts"]["c00"]
        self.assertIn('HostPort="9444"', task["diff"]["after"])
        self.assertEqual([self.read(h, SYSTEM_INI) for h in self.hosts], before)

    def test_2_a_stopped_controller_fails_alone(self):
        stopped = self.hosts[7]
        self.assertEqual(stopped.stop(), 0)
        try:
            result, _ = self.playbook("vhost-stopped", self.VHOST % 9445)
            stats = self.stats(result)
            # Unreachable, not failed: the controller was never asked.
            self.assertGreater(stats["c07"].get("unreachable", 0), 0, stats["c07"])
            self.assertEqual(stats["c07"].get("failures", 0), 0)
            failed = result["tasks"][0]["hosts"]["c07"]
            self.assertIn("cannot connect to the controller at http", failed["msg"])
            self.assertIn(str(stopped.port), failed["msg"])
            others = [n for n, s in stats.items() if n != "c07" and s.get("changed", 0) > 0]
            self.assertEqual(len(others), CONTROLLERS - 1)
        finally:
            stopped.__exit__(None, None, None)
            self.hosts[7] = Host(tls=https(7)).__enter__()
            self.write_inventory()

    def test_3_restore_changes_only_what_differs(self):
        backup = ("    - sysadmin.controller.certs_backup:\n"
                  "        dest: \"" + self.work + "/backups/{{ inventory_hostname }}.backup\"\n"
                  "        bundle_password: \"" + BUNDLE_PASSWORD + "\"\n")
        restore = ("    - sysadmin.controller.certs_restore:\n"
                   "        src: \"" + self.work + "/backups/{{ inventory_hostname }}.backup\"\n"
                   "        bundle_password: \"" + BUNDLE_PASSWORD + "\"\n")
        taken, _ = self.playbook("backup", backup)
        self.assertEqual(self.count(taken, "failures"), 0, self.failed_tasks(taken))
        originals = {}
        for i in (2, 9, 16):  # HTTP and HTTPS controllers alike
            path = os.path.join(self.hosts[i].root, STORE, "server.cer")
            originals[i] = self.read(self.hosts[i], os.path.join(STORE, "server.cer"))
            with open(path, "ab") as f:
                f.write(b"\n# changed\n")
        result, _ = self.playbook("restore", restore)
        changed = sorted(n for n, s in self.stats(result).items() if s.get("changed", 0) > 0)
        self.assertEqual(self.count(result, "failures"), 0, self.failed_tasks(result))
        self.assertEqual(changed, ["c02", "c09", "c16"])
        for i, content in originals.items():
            self.assertEqual(self.read(self.hosts[i], os.path.join(STORE, "server.cer")), content)

    def test_4_no_password_in_verbose_output_or_logs(self):
        _, out = self.playbook("verbose", self.VHOST % 9446 +
                            "    - sysadmin.controller.apikey:\n        value: \"abc:def:12\"\n"
                            "    - sysadmin.controller.certs_backup:\n"
                            "        dest: \"" + self.work + "/v/{{ inventory_hostname }}\"\n"
                            "        bundle_password: \"" + BUNDLE_PASSWORD + "\"\n",
                            ["-vvv"])
        self.assertIn("changed=", out)
        secrets = [BUNDLE_PASSWORD, "abc:def:12"] + [h.password for h in self.hosts]
        for secret in secrets:
            self.assertNotIn(secret, out)
            for h in self.hosts:
                self.assertNotIn(secret, h.log())

    def test_5_recorded_settings_and_the_history_across_the_fleet(self):
        off = ("    - sysadmin.controller.appserver:\n        enabled: false\n"
               "    - sysadmin.controller.controller_service:\n        name: DataLogger\n"
               "        state: paused\n")
        first, _ = self.playbook("appserver-off", off)
        self.assertEqual(self.count(first, "failures"), 0, first["stats"])
        # Idempotent on the recorded setting (the server never runs here).
        again, _ = self.playbook("appserver-off-again", off)
        self.assertEqual(self.count(again, "changed"), 0, again["stats"])
        on = ("    - sysadmin.controller.appserver:\n        enabled: true\n"
              "    - sysadmin.controller.controller_service:\n        name: DataLogger\n"
              "        state: running\n")
        checked, _ = self.playbook("appserver-on-check", on, ["--check"])
        real, _ = self.playbook("appserver-on", on)
        for host in ("c00", "c01"):
            self.assertEqual(checked["tasks"][1]["hosts"][host]["status"],
                             real["tasks"][1]["hosts"][host]["status"], "check mode = real run")
        self.assertEqual(real["tasks"][1]["hosts"]["c00"]["status"], "Running")
        audit, _ = self.playbook("audit", "    - sysadmin.controller.history_info:\n"
                                          "        server: Application64\n        limit: 5\n")
        self.assertEqual(self.count(audit, "failures"), 0, audit["stats"])
        records = audit["tasks"][0]["hosts"]["c03"]["records"]
        self.assertEqual([r["summary"] for r in records[:2]],
                         ["Enabled Application64", "Disabled Application64"])
        self.assertEqual({r["user"] for r in records}, {self.hosts[3].user})


if __name__ == "__main__":
    unittest.main()
