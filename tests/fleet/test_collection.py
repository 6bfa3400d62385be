"""The collection's own checks, offline: every module's documentation renders
with ansible-doc and names exactly the options its argument spec takes (with
their types, defaults, choices and required flags), and the sanity tests of
ansible-test that need no download pass."""

import importlib
import os
import shutil
import subprocess
import tarfile
import tempfile
import sys
import unittest

import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZORV_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
COLLECTIONS = os.path.join(SOURCE_DIR, "ansible")
COLLECTION = os.path.join(COLLECTIONS, "ansible_collections", "sysadmin", "controller")
MODULES = ["vhost", "listener", "appserver", "apikey", "certs_backup", "certs_restore",
           "controller_service", "controller_info", "history_info"]
# ansible-test's sanity tests that run without fetching requirements.
OFFLINE_SANITY = [
    "action-plugin-docs", "changelog", "compile", "empty-init", "future-import-boilerplate",
    "ignores", "line-endings", "metaclass-boilerplate", "no-assert", "no-basestring",
    "no-dict-iteritems", "no-dict-iterkeys", "no-dict-itervalues", "no-get-exception",
    "no-illegal-filenames", "no-main-display", "no-smart-quotes", "no-unicode-literals",
    "replace-urlopen", "shebang", "symlinks", "use-argspec-type-path", "use-compat-six",
]


class SpecCaptured(Exception):
    def __init__(self, spec):
        super().__init__("captured")
        self.spec = spec


def argument_spec(module_name):
    """The argument spec a module hands AnsibleModule, without running it."""
    sys.path.insert(0, COLLECTIONS)
    try:
        from ansible.module_utils import basic
        module = importlib.import_module(
            "ansible_collections.sysadmin.controller.plugins.modules." + module_name)

        def capture(self, argument_spec, **kwargs):
            raise SpecCaptured(argument_spec)

        original = basic.AnsibleModule.__init__
        basic.AnsibleModule.__init__ = capture
        try:
            module.main()
        except SpecCaptured as e:
            return e.spec
        finally:
            basic.AnsibleModule.__init__ = original
        raise AssertionError(module_name + " never built an AnsibleModule")
    finally:
        sys.path.remove(COLLECTIONS)


def documented_options(module_name):
    with open(os.path.join(COLLECTION, "plugins", "modules", module_name + ".py")) as f:
        source = f.read()
    namespace = {}
    exec(compile(source.split("from ansible.module_utils")[0], module_name, "exec"), namespace)
    doc = yaml.safe_load(namespace["DOCUMENTATION"])
    for kind in ("EXAMPLES", "RETURN"):
        yaml.safe_load(namespace[kind])
    options = dict(doc.get("options") or {})
    for fragment in doc.get("extends_documentation_fragment", []):
        name = fragment.split(".")[-1]
        fragment_ns = {}
        with open(os.path.join(COLLECTION, "plugins", "doc_fragments", name + ".py")) as f:
            exec(compile(f.read(), name, "exec"), fragment_ns)
        options.update(yaml.safe_load(fragment_ns["ModuleDocFragment"].DOCUMENTATION)["options"])
    return options


class Collection(unittest.TestCase):
    def env(self):
        return dict(os.environ, ANSIBLE_COLLECTIONS_PATH=COLLECTIONS, ANSIBLE_NOCOLOR="1")

    def test_documentation_matches_the_argument_spec(self):
        for name in MODULES:
            with self.subTest(module=name):
                spec = argument_spec(name)
                docs = documented_options(name)
                self.assertEqual(sorted(spec), sorted(docs))
                for option, rules in spec.items():
                    doc = docs[option]
                    self.assertEqual(doc.get("type", "str"), rules.get("type", "str"), option)
                    self.assertEqual(bool(doc.get("required")), bool(rules.get("required")), option)
                    self.assertEqual(doc.get("default"), rules.get("default"), option)
                    self.assertEqual(doc.get("choices"), rules.get("choices"), option)

    def test_secrets_are_not_logged(self):
        for name, option in [("apikey", "value"), ("certs_backup", "bundle_password"),
                             ("certs_restore", "bundle_password")]:
            with self.subTest(module=name):
                self.assertTrue(argument_spec(name)[option].get("no_log"))

    @unittest.skipIf(shutil.which("ansible-doc") is None, "ansible-core is missing")
    def test_ansible_doc_renders_every_module(self):
        for name in MODULES:
            with self.subTest(module=name):
                done = subprocess.run(["ansible-doc", "sysadmin.controller." + name],
                                      env=self.env(), stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=120)
                out = done.stdout.decode(errors="replace")
                self.assertEqual(done.returncode, 0, out)
                self.assertIn("password_file", out)

    @unittest.skipIf(shutil.which("ansible-playbook") is None, "ansible-core is missing")
    def test_examples_parse(self):
        examples = os.path.join(COLLECTIONS, "examples")
        for name in sorted(os.listdir(examples)):
            if not name.endswith(".yml"):
                continue
            with self.subTest(example=name):
                done = subprocess.run(
                    ["ansible-playbook", "--syntax-check", "-i", "inventory.ini", name],
                    cwd=examples, env=self.env(), stdout=subprocess.PIPE,
                    stderr=subprocess.STDOUT, timeout=120)
                self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))

    @unittest.skipIf(shutil.which("ansible-test") is None, "ansible-core is missing")
    def test_offline_sanity(self):
        cmd = ["ansible-test", "sanity", "--local", "--python",
               "%d.%d" % sys.version_info[:2]]
        for test in OFFLINE_SANITY:
            cmd += ["--test", test]
        done = subprocess.run(cmd, cwd=COLLECTION, env=self.env(), stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=600)
        self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))


    @unittest.skipIf(shutil.which("ansible-galaxy") is None, "ansible-core is missing")
    def test_builds_installs_and_redirects_the_old_names(self):
        work = tempfile.mkdtemp(prefix="zorv-galaxy-")
        try:
            done = subprocess.run(["ansible-galaxy", "collection", "build", COLLECTION,
                                   "--output-path", work], env=self.env(),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
            self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))
            built = [n for n in os.listdir(work) if n.endswith(".tar.gz")]
            self.assertEqual(len(built), 1)
            with tarfile.open(os.path.join(work, built[0])) as tar:
                names = set(tar.getnames())
            for name in ("README.md", "LICENSE", "changelogs/changelog.yaml", "meta/runtime.yml",
                         "plugins/modules/history_info.py"):
                self.assertIn(name, names)
            self.assertFalse([n for n in names if n.startswith("tests/output")])
            installed = os.path.join(work, "installed")
            done = subprocess.run(["ansible-galaxy", "collection", "install", "-p", installed,
                                   os.path.join(work, built[0])], env=self.env(),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
            self.assertEqual(done.returncode, 0, done.stdout.decode(errors="replace"))
            env = dict(self.env(), ANSIBLE_COLLECTIONS_PATH=installed)
            for old, new in (("service", "controller_service"), ("facts", "controller_info")):
                with self.subTest(module=old):
                    done = subprocess.run(["ansible-doc", "sysadmin.controller." + old], env=env,
                                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                          timeout=120)
                    self.assertEqual(done.returncode, 0, done.stdout)
                    self.assertIn(new.upper().encode(), done.stdout)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
