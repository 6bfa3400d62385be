"""Sustained load on wshost with the SysAdmin plug-in.

CONNECTIONS clients (default 32), each on its own keep-alive connection and
authenticated as the admin, send requests for SECONDS (default 30): every
read command in turn; every fourth connection makes every eighth request a
configuration post of its own host (a distinct name, posted again with new
addresses) to the System instance. Checks:

- no reply with a 5xx status except the expected one: the System
  configuration document is limited to 4096 bytes, so GetWebServerResource,
  and a post that would make it longer, answer 500 with "Buffer overrun";
- every host posted with success is in the System INI file afterwards, with
  the address of its last post;
- wshost's resident memory at the end is within 20 % of its size after the
  warm-up (the first fifth of the run).

Prints p50 and p99 latency per command; exits 1 when a check fails.
    python3 bench/load/load.py [SECONDS] [CONNECTIONS]
ZORV_BUILD_DIR picks the build (default build/), as for the e2e tests.
"""

import base64
import http.client
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import Host  # noqa: E402

SYSTEM_INI = "etc/pellar/appweb/ZorvSystemWebServer.ini"
FORM = {"Content-Type": "application/x-www-form-urlencoded"}
READS = [
    ("GetServerTime", "GET", "/SysAdmin/GetServerTime", None, None),
    ("GetAllUserServices", "GET", "/SysAdmin/GetAllUserServices", None, None),
    ("SSLInstalled", "GET", "/SysAdmin/SSLInstalled", None, None),
    ("GetAllWebServers", "GET", "/SysAdmin/GetAllWebServers", None, None),
    ("GetWebServerResource", "GET", "/SysAdmin/GetWebServerResource?ServerName=System&Resource=Config",
     None, None),
    ("GetWSAPIKey", "GET", "/SysAdmin/GetWSAPIKey", None, None),
    ("GetZorvWebCer", "POST", "/SysAdmin/GetZorvWebCer", b"options=1", FORM),
]
POST_EVERY = 8
HOSTS_PER_CONNECTION = 1
# The System document is limited to 4096 bytes: eight posting connections
# keep their hosts inside it.
POSTING_EVERY_NTH_CONNECTION = 4


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


class Client(threading.Thread):
    def __init__(self, index, host, auth, until, results):
        super().__init__(daemon=True)
        self.index, self.host, self.until, self.results = index, host, until, results
        self.auth = auth
        self.conn = None
        self.posted = {}
        self.errors = []

    def send(self, method, path, body, headers):
        hdrs = {"Authorization": self.auth}
        hdrs.update(headers or {})
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.host.port, timeout=60)
            try:
                self.conn.request(method, path, body=body, headers=hdrs)
                resp = self.conn.getresponse()
                data = resp.read()
                if resp.getheader("Connection", "").lower() == "close":
                    self.conn.close()
                    self.conn = None
                return resp.status, resp.getheader("reason-phrase", ""), data
            except (http.client.HTTPException, ConnectionError):
                # A keep-alive connection the host closed between requests.
                self.conn.close()
                self.conn = None
                if attempt == 1:
                    raise

    def run(self):
        n = 0
        while time.monotonic() < self.until:
            n += 1
            if n % POST_EVERY == 0 and self.index % POSTING_EVERY_NTH_CONNECTION == 0:
                # A host of its own per connection, posted again and again
                # with new addresses: the configuration stops growing early,
                # so that the memory check sees the host, not the data.
                name = "l%02d-%d" % (self.index, n // POST_EVERY % HOSTS_PER_CONNECTION)
                doc = ('<VirtualHost HostName="%s" HostIP="10.%d.%d.%d" HostPort="%d"/>'
                       % (name, self.index, n // 256 % 256, n % 256, 1024 + n % 60000))
                command = ("SetWebServerResource", "POST",
                           "/SysAdmin/SetWebServerResource?ServerName=System&Resource=Config",
                           doc.encode(), {"Content-Type": "text/xml"})
            else:
                command = READS[(n + self.index) % len(READS)]
                name = None
            label, method, path, body, headers = command
            started = time.monotonic()
            status, reason, _ = self.send(method, path, body, headers)
            elapsed = time.monotonic() - started
            self.results.setdefault(label, []).append(elapsed)
            if name is not None and status == 200:
                self.posted[name] = "10.%d.%d.%d" % (self.index, n // 256 % 256, n % 256)
            if status >= 500 and "Buffer overrun" not in reason:
                self.errors.append("%s: %d %s" % (label, status, reason))
            elif status >= 500:
                self.results.setdefault("expected 5xx", []).append(elapsed)
            elif status != 200:
                self.errors.append("%s: %d %s" % (label, status, reason))
        if self.conn is not None:
            self.conn.close()


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]


def main():
    # AddressSanitizer's quarantine keeps freed memory on purpose; without it
    # a sanitizer build's RSS follows the program's own use.
    os.environ["ASAN_OPTIONS"] = ":".join(
        x for x in (os.environ.get("ASAN_OPTIONS", ""),
                    "quarantine_size_mb=0:thread_local_quarantine_size_kb=0") if x)
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 30.0
    connections = int(sys.argv[2]) if len(sys.argv) > 2 else 32
    failures = []
    with Host(args=["--threads", "8", "--max-connections-per-address", str(connections + 8)]) as h:
        auth = "Basic " + base64.b64encode(("%s:%s" % (h.user, h.password)).encode()).decode()
        start = time.monotonic()
        until = start + seconds
        clients = [Client(i, h, auth, until, {}) for i in range(connections)]
        for c in clients:
            c.start()
        # The warm-up is the first fifth of the run; the sample follows it.
        time.sleep(seconds / 5)  # a point in the run, not a wait for an event
        warm = rss_kib(h.proc.pid)
        for c in clients:
            c.join()
        end = rss_kib(h.proc.pid)
        with open(os.path.join(h.root, SYSTEM_INI)) as f:
            ini = f.read()
        if h.stop() != 0:
            failures.append("wshost exited with %s" % h.returncode)

    results = {}
    posted = {}
    for c in clients:
        for label, values in c.results.items():
            results.setdefault(label, []).extend(values)
        posted.update(c.posted)
        failures += c.errors[:5]
    total = sum(len(v) for k, v in results.items() if k != "expected 5xx")
    print("%d requests in %.0f s over %d connections (%.0f/s)"
          % (total, seconds, connections, total / seconds))
    print("%-22s %8s %10s %10s" % ("command", "requests", "p50 ms", "p99 ms"))
    for label in sorted(results):
        v = results[label]
        print("%-22s %8d %10.2f %10.2f" % (label, len(v), percentile(v, 0.5) * 1e3, percentile(v, 0.99) * 1e3))
    missing = [name for name in posted if ('"%s"' % name) not in ini or ('"%s"' % posted[name]) not in ini]
    if missing:
        failures.append("%d posted hosts missing from the INI file (or with an older address), e.g. %s"
                        % (len(missing), missing[0]))
    if not posted:
        failures.append("no post succeeded")
    growth = (end - warm) / warm
    print("RSS after warm-up %d KiB, at the end %d KiB (%+.1f %%); %d posts, %d hosts"
          % (warm, end, growth * 100, len(results.get("SetWebServerResource", [])), len(posted)))
    if abs(growth) > 0.20:
        failures.append("RSS changed by %+.1f %% (limit 20 %%)" % (growth * 100))
    for f in failures:
        print("FAILED: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
