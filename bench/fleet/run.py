"""Measures the collection on a simulated fleet; see run.sh."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.environ["ZORV_SOURCE_DIR"]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
from harness import BUILD_DIR, Host  # noqa: E402

CONTROLLERS = int(os.environ.get("CONTROLLERS", "100"))
FORKS = int(os.environ.get("FORKS", "25"))
WSADMIN = os.path.join(BUILD_DIR, "bin", "wsadmin")
CERT = "/var/local/pellar/certstore/server_certs/server.cer"
KEY = "/var/local/pellar/certstore/server_certs/server.key"


def start(i):
    try:
        return Host(tls=i % 2 == 1).__enter__()
    except TypeError:  # a host without TLS support
        return Host().__enter__()


def url(h):
    return ("https" if getattr(h, "cafile", None) else "http") + "://127.0.0.1:%d" % h.port


def inventory(work, hosts):
    lines = ["[controllers]"]
    for i, h in enumerate(hosts):
        line = "c%03d sysadmin_url=%s sysadmin_password_file=%s" % (
            i, url(h), os.path.join(h.tmp, "admin.password"))
        if getattr(h, "cafile", None):
            line += " sysadmin_ca_file=" + h.cafile
        lines.append(line)
    lines += ["[controllers:vars]", "ansible_connection=local",
              "ansible_python_interpreter=/usr/bin/python3", "sysadmin_wsadmin=" + WSADMIN]
    path = os.path.join(work, "inventory.ini")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path


def play(work, inv, name, task):
    path = os.path.join(work, name + ".yml")
    with open(path, "w") as f:
        f.write("- hosts: controllers\n  gather_facts: false\n  tasks:\n" + task)
    env = dict(os.environ, ANSIBLE_COLLECTIONS_PATH=os.path.join(SOURCE_DIR, "ansible"),
               ANSIBLE_FORKS=str(FORKS), ANSIBLE_NOCOLOR="1",
               ANSIBLE_LOCAL_TEMP=os.path.join(work, "tmp"),
               ANSIBLE_HOME=os.path.join(work, "home"))
    began = time.monotonic()
    done = subprocess.run(["ansible-playbook", "-i", inv, path], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    seconds = time.monotonic() - began
    if done.returncode != 0:
        sys.exit(done.stdout.decode(errors="replace"))
    return seconds


def wsadmin_call_seconds(hosts, args, rounds=3):
    """Median seconds of one wsadmin call, run one at a time."""
    times = []
    for h in hosts[:20] * rounds:
        cmd = [WSADMIN, "--url", url(h), "--password-file",
               os.path.join(h.tmp, "admin.password"), "--json"]
        if getattr(h, "cafile", None):
            cmd += ["--cacert", h.cafile]
        began = time.monotonic()
        subprocess.run(cmd + args, stdout=subprocess.DEVNULL, check=True)
        times.append(time.monotonic() - began)
    return statistics.median(times)


def main():
    work = tempfile.mkdtemp(prefix="zorv-fleet-bench-")
    hosts = []
    try:
        began = time.monotonic()
        hosts = [start(i) for i in range(CONTROLLERS)]
        print("started %d controllers in %.1f s" % (CONTROLLERS, time.monotonic() - began))
        inv = inventory(work, hosts)
        noop = play(work, inv, "noop", "    - ansible.builtin.command: /bin/true\n")
        vhost = play(work, inv, "vhost",
                     "    - sysadmin.controller.vhost:\n        server: System\n"
                     "        name: bench-portal\n        port: 9443\n        ssl: true\n"
                     "        cert: %s\n        key: %s\n" % (CERT, KEY))
        backup = play(work, inv, "backup",
                      "    - sysadmin.controller.certs_backup:\n"
                      "        dest: \"%s/b/{{ inventory_hostname }}\"\n" % work)
        call = wsadmin_call_seconds(hosts, ["vhost", "list", "System"])
        # vhost: list, then add, then list again; backup: backup and two inspects
        # (the inspections run locally but pay the key derivation).
        per_host = lambda total: total * FORKS / CONTROLLERS
        print()
        print("| figure | seconds | per host (x forks / hosts) |")
        print("|---|---|---|")
        print("| no-op task (Ansible's own cost) | %.2f | %.3f |" % (noop, per_host(noop)))
        print("| vhost on every controller | %.2f | %.3f |" % (vhost, per_host(vhost)))
        print("| certs_backup of every store | %.2f | %.3f |" % (backup, per_host(backup)))
        print("| one wsadmin call (vhost list), alone | - | %.3f |" % call)
        print()
        print("vhost per host: %.0f%% Ansible's task cost, %.0f%% three wsadmin calls"
              % (100 * per_host(noop) / per_host(vhost), 100 * 3 * call / per_host(vhost)))
    finally:
        for h in hosts:
            h.__exit__(None, None, None)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
