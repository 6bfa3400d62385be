"""The collection's modules against a stand-in for wsadmin, offline: each run
changes what differs and reports changed exactly then, a second run changes
nothing, and check mode predicts the same outcome and changes nothing.

The stand-in keeps a controller's state in a JSON file, answers the wsadmin
commands the modules use as wsadmin --json does, and logs every call."""

import json
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZORV_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
COLLECTIONS = os.path.join(SOURCE_DIR, "ansible")
MODULES = os.path.join(COLLECTIONS, "ansible_collections", "sysadmin", "controller", "plugins",
                       "modules")

FAKE_WSADMIN = textwrap.dedent('''\
    #!%s
    import json, os, sys
    state_path, log_path = os.environ["FAKE_WSADMIN_STATE"], os.environ["FAKE_WSADMIN_LOG"]
    state = json.load(open(state_path))
    args = sys.argv[1:]
    while args and args[0].startswith("--"):
        flag = args.pop(0)
        if flag == "--if-version":
            # A change based on an older listing is refused, as the
            # controller answers 412.
            if args.pop(0) != state.get("version"):
                sys.stderr.write("wsadmin: the configuration changed meanwhile\\n")
                sys.exit(6)
        elif flag in ("--url", "--user", "--password-file", "--cacert"):
            args.pop(0)
    data = sys.stdin.read()
    with open(log_path, "a") as log:
        log.write(json.dumps({"args": args, "stdin": data}) + "\\n")

    def answer(value):
        print(json.dumps(value))
        sys.exit(0)

    def save():
        json.dump(state, open(state_path, "w"))
        answer({})

    if args[:2] == ["vhost", "list"]:
        answer({"version": state.get("version"), "listener": state.get("listener"), "hosts": []})
    if args[:2] == ["listener", "set"]:
        state["listener"] = {"port": int(args[args.index("--port") + 1]),
                             "enabled": "--enabled" in args}
        if "version" in state:
            state["version"] = str(int(state["version"]) + 1)
        save()
    if args == ["apikey", "get"]:
        answer({"key": state.get("key")})
    if args[:2] == ["apikey", "set"]:
        state["key"] = data.rstrip("\\n")
        save()
    if args == ["servers"]:
        answer(state["servers"])
    if args[0] in ("enable", "disable"):
        for server in state["servers"]:
            if server["name"] == args[1]:
                server["recorded"] = args[0] + "d"
                server["running"] = args[0] == "enable"
                json.dump(state, open(state_path, "w"))
                answer({"server": server["name"], "recorded": server["recorded"],
                        "running": server["running"]})
        sys.stderr.write("wsadmin: %%s: 404 no such web server\\n" %% args[1])
        sys.exit(1)
    if args[0] == "services":
        services = state["services"]
        if args[2] not in services:
            sys.stderr.write("wsadmin: services: 404 Service not found: %%s\\n" %% args[2])
            sys.exit(1)
        verb = args[1]
        if verb == "status":
            answer({"status": services[args[2]]})
        if verb == "delete":
            del services[args[2]]
        else:
            services[args[2]] = {"pause": "Paused", "resume": "Running", "reset": "Running"}[verb]
        save()
    if args[:2] == ["certs", "backup"]:
        with open(args[args.index("-o") + 1], "w") as f:
            json.dump(state["store"], f)
        answer({})
    if args[:2] == ["certs", "inspect"]:
        try:
            store = json.load(open(args[2]))
        except ValueError:
            sys.stderr.write("wsadmin: %%s is no backup\\n" %% args[2])
            sys.exit(1)
        answer({"files": [{"name": n, "sha256": h} for n, h in sorted(store.items())],
                "auth_objects": []})
    sys.stderr.write("wsadmin: unknown command %%s\\n" %% args)
    sys.exit(2)
    ''' % sys.executable)

SERVERS = [{"name": "Application64", "running": False, "recorded": "disabled", "switchable": True},
           {"name": "System", "running": True, "recorded": None, "switchable": False}]
UNRECORDED = [dict(SERVERS[0], recorded=None), SERVERS[1]]

# (why, module, options, controller before, what it holds after a run,
#  whether the run changes it)
CASES = [
    ("listener: only enabled changes", "listener",
     {"server": "System", "port": 80, "enabled": False},
     {"listener": {"port": 80, "enabled": True}}, {"listener": {"port": 80, "enabled": False}}, True),
    ("listener: only the port changes", "listener", {"server": "System", "port": 8080},
     {"listener": {"port": 80, "enabled": True}}, {"listener": {"port": 8080, "enabled": True}},
     True),
    ("listener: on the version read", "listener", {"server": "System", "port": 8080},
     {"version": "7", "listener": {"port": 80, "enabled": True}},
     {"version": "8", "listener": {"port": 8080, "enabled": True}}, True),
    ("listener: as it is", "listener", {"server": "System", "port": 80, "enabled": True},
     {"listener": {"port": 80, "enabled": True}}, {"listener": {"port": 80, "enabled": True}}, False),
    ("apikey: a new key", "apikey", {"value": "k1:s3cret"}, {"key": "old"}, {"key": "k1:s3cret"},
     True),
    ("apikey: the same key", "apikey", {"value": "k1:s3cret"}, {"key": "k1:s3cret"},
     {"key": "k1:s3cret"}, False),
    ("appserver: switched on", "appserver", {"enabled": True}, {"servers": SERVERS},
     {"servers": [dict(SERVERS[0], recorded="enabled", running=True), SERVERS[1]]}, True),
    ("appserver: already off", "appserver", {"enabled": False}, {"servers": SERVERS},
     {"servers": SERVERS}, False),
    ("appserver: off, with no record yet", "appserver", {"enabled": False},
     {"servers": UNRECORDED}, {"servers": SERVERS}, True),
    ("controller_service: paused", "controller_service", {"name": "Logger", "state": "paused"},
     {"services": {"Logger": "Running"}}, {"services": {"Logger": "Paused"}}, True),
    ("controller_service: already running", "controller_service", {"name": "Logger", "state": "running"},
     {"services": {"Logger": "Running"}}, {"services": {"Logger": "Running"}}, False),
    ("controller_service: absent", "controller_service", {"name": "Logger", "state": "absent"},
     {"services": {"Logger": "Paused"}}, {"services": {}}, True),
    ("controller_service: already absent", "controller_service", {"name": "Gone", "state": "absent"},
     {"services": {"Logger": "Paused"}}, {"services": {"Logger": "Paused"}}, False),
]


class Modules(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            import ansible  # noqa: F401
        except ImportError:
            raise unittest.SkipTest("ansible-core is missing: run scripts/setup-deps.sh")

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="zorv-modules-")
        self.addCleanup(self.tmp.cleanup)
        self.wsadmin = os.path.join(self.tmp.name, "wsadmin")
        with open(self.wsadmin, "w") as f:
            f.write(FAKE_WSADMIN)
        os.chmod(self.wsadmin, 0o700)
        self.password = os.path.join(self.tmp.name, "password")
        with open(self.password, "w") as f:
            f.write("pw\n")
        self.state = os.path.join(self.tmp.name, "state.json")
        self.log = os.path.join(self.tmp.name, "calls.log")

    def controller(self):
        with open(self.state) as f:
            return json.load(f)

    def run_module(self, module, options, check_mode=False):
        """The module's result and the wsadmin calls it made."""
        if os.path.exists(self.log):
            os.unlink(self.log)
        args = dict(options, url="http://127.0.0.1:1", password_file=self.password,
                    wsadmin=self.wsadmin, _ansible_check_mode=check_mode, _ansible_diff=True)
        arguments = os.path.join(self.tmp.name, "args.json")
        with open(arguments, "w") as f:
            json.dump({"ANSIBLE_MODULE_ARGS": args}, f)
        env = dict(os.environ, PYTHONPATH=COLLECTIONS, FAKE_WSADMIN_STATE=self.state,
                   FAKE_WSADMIN_LOG=self.log)
        done = subprocess.run([sys.executable, os.path.join(MODULES, module + ".py"), arguments],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, timeout=60)
        result = json.loads(done.stdout.decode())
        calls = []
        if os.path.exists(self.log):
            with open(self.log) as f:
                calls = [json.loads(line) for line in f]
        return result, calls

    def test_changes_only_what_differs_and_check_mode_changes_nothing(self):
        for why, module, options, before, after, changes in CASES:
            with self.subTest(why):
                with open(self.state, "w") as f:
                    json.dump(before, f)
                predicted, _ = self.run_module(module, options, check_mode=True)
                self.assertNotIn("failed", predicted, predicted)
                self.assertEqual(predicted["changed"], changes)
                self.assertEqual(self.controller(), before, "check mode changed the controller")

                result, calls = self.run_module(module, options)
                self.assertNotIn("failed", result, result)
                self.assertEqual(result["changed"], changes)
                self.assertEqual(self.controller(), after)
                for call in calls:
                    self.assertNotIn("s3cret", " ".join(call["args"]), "a secret on the command line")

                again, _ = self.run_module(module, options)
                self.assertFalse(again["changed"], "a second run changed it again")
                self.assertEqual(self.controller(), after)

    def test_a_backup_is_written_only_when_the_store_differs(self):
        folder = os.path.join(self.tmp.name, "backups", "fleet")
        dest = os.path.join(folder, "c00.backup")
        options = {"dest": dest, "bundle_password": "bundle-s3cret"}

        def store(files):
            with open(self.state, "w") as f:
                json.dump({"store": files}, f)

        def backup():
            with open(dest) as f:
                return json.load(f)

        store({"a.cer": "1"})
        predicted, _ = self.run_module("certs_backup", options, check_mode=True)
        self.assertTrue(predicted["changed"], predicted)
        self.assertFalse(os.path.exists(folder), "check mode wrote")
        result, calls = self.run_module("certs_backup", options)
        self.assertTrue(result["changed"], result)
        self.assertEqual(backup(), {"a.cer": "1"})
        self.assertEqual(os.stat(dest).st_mode & 0o777, 0o600)
        self.assertEqual(os.listdir(folder), ["c00.backup"])
        self.assertTrue(any(c["stdin"] == "bundle-s3cret\n" for c in calls))
        again, _ = self.run_module("certs_backup", options)
        self.assertFalse(again["changed"], again)

        store({"a.cer": "2"})
        predicted, _ = self.run_module("certs_backup", options, check_mode=True)
        self.assertTrue(predicted["changed"])
        self.assertEqual(backup(), {"a.cer": "1"}, "check mode wrote")
        self.assertTrue(self.run_module("certs_backup", options)[0]["changed"])
        self.assertEqual(backup(), {"a.cer": "2"})
        # A folder that exists (another controller's run made it) is used.
        other = dict(options, dest=os.path.join(folder, "c01.backup"))
        result, _ = self.run_module("certs_backup", other)
        self.assertNotIn("failed", result, result)
        self.assertEqual(sorted(os.listdir(folder)), ["c00.backup", "c01.backup"])

    def test_a_listener_needs_a_port_first(self):
        with open(self.state, "w") as f:
            json.dump({"listener": None}, f)
        result, _ = self.run_module("listener", {"server": "System", "enabled": True})
        self.assertTrue(result.get("failed"))
        self.assertIn("give the port", result["msg"])


if __name__ == "__main__":
    unittest.main()
