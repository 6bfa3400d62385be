"""The host's memory and start-up time, for scripts/bench.sh's footprint rows.

    python3 bench/footprint/footprint.py [REQUESTS] [IDLE]

against the build in ZORV_BUILD_DIR (a cross build's wshost runs under
ZORV_EMULATOR, as for the e2e tests; its resident memory then includes the
emulator's). Prints tab-separated rows KEY VALUE UNIT:

- rss-start: VmRSS once the host answers its first request;
- rss-warm: after the first tenth of REQUESTS (default 100,000) mixed
  requests (the time, the services, the web servers, a 404, the console's
  page) from 4 keep-alive connections, authenticated as the admin;
- rss-requests: after all of them (growth past rss-warm is a leak);
- rss-idle: with IDLE (default 1,000) connections open and silent, once the
  host holds them all;
- start-ms: from exec to the first answered request, the median of 5 starts.
"""

import base64
import http.client
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import EMULATOR, WSHOST, Host  # noqa: E402

PATHS = ["/SysAdmin/GetServerTime", "/SysAdmin/GetAllUserServices", "/SysAdmin/GetAllWebServers",
         "/NoSuchService/x", "/"]
DEADLINE = 600.0


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


def open_descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def send_requests(h, count, connections=4):
    token = base64.b64encode(("%s:%s" % (h.user, h.password)).encode()).decode()
    headers = {"Authorization": "Basic " + token}
    errors = []

    def client(index, n):
        conn = http.client.HTTPConnection("127.0.0.1", h.port, timeout=60)
        try:
            for i in range(n):
                conn.request("GET", PATHS[(index + i) % len(PATHS)], headers=headers)
                reply = conn.getresponse()
                reply.read()
                if reply.status >= 500:
                    errors.append(reply.status)
                if reply.getheader("Connection", "").lower() == "close":
                    conn.close()
                    conn = http.client.HTTPConnection("127.0.0.1", h.port, timeout=60)
        finally:
            conn.close()

    threads = [threading.Thread(target=client, args=(i, count // connections))
               for i in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if errors:
        raise RuntimeError("%d requests answered 5xx" % len(errors))


def start_time_ms(root, runs=5):
    times = []
    for _ in range(runs):
        with tempfile.TemporaryDirectory() as tmp:
            port_file = os.path.join(tmp, "port")
            began = time.monotonic()
            proc = subprocess.Popen(EMULATOR + [WSHOST, "--sysroot", root, "--listen", "127.0.0.1:0",
                                                "--port-file", port_file, "--allow-anonymous"],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                while True:
                    if proc.poll() is not None:
                        raise RuntimeError("wshost ended while starting")
                    if time.monotonic() - began > DEADLINE:
                        raise RuntimeError("wshost did not answer in time")
                    text = ""
                    if os.path.exists(port_file):
                        with open(port_file) as f:
                            text = f.read()
                    if text.endswith("\n"):
                        conn = http.client.HTTPConnection("127.0.0.1", int(text), timeout=60)
                        conn.request("GET", "/SysAdmin/GetServerTime")
                        if conn.getresponse().status == 200:
                            times.append((time.monotonic() - began) * 1000)
                            conn.close()
                            break
                        conn.close()
                    time.sleep(0.001)
            finally:
                proc.terminate()
                proc.wait()
    times.sort()
    return times[len(times) // 2]


def main():
    requests = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
    idle = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    rows = []
    args = ["--max-connections", str(idle + 64), "--max-connections-per-address", str(idle + 16),
            "--header-timeout", "3600"]
    with Host(args=args) as h:
        pid = h.proc.pid
        status, _, _ = h.request("GET", "/SysAdmin/GetServerTime")
        if status != 200:
            raise RuntimeError("first request answered %d" % status)
        rows.append(("rss-start", rss_kib(pid), "KiB"))
        send_requests(h, requests // 10)
        rows.append(("rss-warm", rss_kib(pid), "KiB"))
        send_requests(h, requests - requests // 10)
        rows.append(("rss-requests", rss_kib(pid), "KiB"))
        before = open_descriptors(pid)
        sockets = []
        try:
            for _ in range(idle):
                sockets.append(socket.create_connection(("127.0.0.1", h.port), timeout=60))
            # The host holds them all once it has a descriptor for each.
            began = time.monotonic()
            while open_descriptors(pid) < before + idle:
                if time.monotonic() - began > DEADLINE:
                    raise RuntimeError("the host did not take %d connections" % idle)
                time.sleep(0.01)
            status, _, _ = h.request("GET", "/SysAdmin/GetServerTime")
            if status != 200:
                raise RuntimeError("request beside the idle connections answered %d" % status)
            rows.append(("rss-idle", rss_kib(pid), "KiB"))
        finally:
            for s in sockets:
                s.close()
        rows.append(("start-ms", "%.0f" % start_time_ms(h.root), "ms"))
    for key, value, unit in rows:
        print("%s\t%s\t%s" % (key, value, unit))


if __name__ == "__main__":
    main()
