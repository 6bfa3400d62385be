"""Slow-head flood against wshost: ATTACKERS connections from 127.0.0.2 that
each send a request line and then one header byte every DRIP seconds, opened
again as soon as the host drops them; meanwhile one client on 127.0.0.1 sends
GetServerTime, each on a new connection, back to back, first alone (a third of
SECONDS) and then under the flood. Prints the client's latency percentiles
for both and what the attacker held, and exits 1 when the client missed a
reply under the flood or its p99 reached LIMIT_MS.

    python3 bench_slowloris.py PORT  (environment: ATTACKERS, DRIP, SECONDS, LIMIT_MS)
"""

import errno
import json
import os
import resource
import selectors
import socket
import sys
import threading
import time

PORT = int(sys.argv[1])
ATTACKERS = int(os.environ.get("ATTACKERS", "2000"))
DRIP = float(os.environ.get("DRIP", "5"))
SECONDS = float(os.environ.get("SECONDS", "30"))
LIMIT_MS = float(os.environ.get("LIMIT_MS", "100"))
OPEN_PER_TICK = 200  # new attacker connections per 0.1 s at most
REQUEST_LINE = b"GET /SysAdmin/GetServerTime HTTP/1.1\r\nHost: a\r\n"

stop = threading.Event()
stats = {"opened": 0, "dropped": 0, "held_max": 0, "held_sum": 0, "samples": 0}


def attacker():
    sel = selectors.DefaultSelector()
    socks = {}  # socket -> [time of the next byte, request line sent]
    while not stop.is_set():
        now = time.monotonic()
        for _ in range(min(OPEN_PER_TICK, ATTACKERS - len(socks))):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.bind(("127.0.0.2", 0))
            err = s.connect_ex(("127.0.0.1", PORT))
            if err not in (0, errno.EINPROGRESS):
                s.close()
                break
            socks[s] = [now, False]
            sel.register(s, selectors.EVENT_READ)
            stats["opened"] += 1
        for key, _ in sel.select(timeout=0.1):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                sel.unregister(s)
                s.close()
                del socks[s]
                stats["dropped"] += 1
        now = time.monotonic()
        for s, state in socks.items():
            if state[0] > now:
                continue
            try:
                s.send(b"X" if state[1] else REQUEST_LINE)
                state[1] = True
                state[0] = now + DRIP
            except OSError:
                state[0] = now + 0.1  # not connected yet; a drop shows in select
        stats["held_max"] = max(stats["held_max"], len(socks))
        stats["held_sum"] += len(socks)
        stats["samples"] += 1
    for s in socks:
        s.close()


def client(latencies, failures):
    # "Connection: close" lets the host close first, so that the client's
    # ports do not pile up in TIME_WAIT and slow its own connects.
    request = (b"GET /SysAdmin/GetServerTime HTTP/1.1\r\nHost: 127.0.0.1\r\n"
               b"Connection: close\r\n\r\n")
    while not stop.is_set():
        start = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", PORT), timeout=5,
                                          source_address=("127.0.0.1", 0)) as s:
                s.sendall(request)
                reply = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    reply += chunk
            if not reply.startswith(b"HTTP/1.1 200 ") or b'"ServerTime":' not in reply:
                failures.append(reply[:40])
        except OSError as e:
            failures.append(str(e))
        latencies.append((time.monotonic() - start) * 1000)


def measure(seconds):
    latencies, failures = [], []
    stop.clear()
    c = threading.Thread(target=client, args=(latencies, failures))
    c.start()
    time.sleep(seconds)
    stop.set()
    c.join()
    latencies.sort()
    return latencies, failures


def pct(latencies, p):
    return latencies[min(len(latencies) - 1, int(len(latencies) * p / 100))]


def report(name, latencies, failures, seconds):
    print("client %s: %d requests in %.0f s, %d failed; latency ms p50 %.2f p90 %.2f p99 %.2f "
          "max %.2f" % (name, len(latencies), seconds, len(failures), pct(latencies, 50),
                        pct(latencies, 90), pct(latencies, 99), latencies[-1]))


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = ATTACKERS + 256
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, max(hard, want)))
    baseline, base_failures = measure(SECONDS / 3)
    report("alone", baseline, base_failures, SECONDS / 3)

    # The attacker runs in its own process, so that it does not take the
    # client's interpreter lock.
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        stop.clear()
        timer = threading.Timer(SECONDS + 3, stop.set)
        timer.start()
        attacker()
        os.write(write_end, json.dumps(stats).encode())
        os._exit(0)
    os.close(write_end)
    time.sleep(3)  # let the flood build up before measuring
    latencies, failures = measure(SECONDS)
    with os.fdopen(read_end, "rb") as f:
        attack = json.loads(f.read() or b"{}")
    os.waitpid(pid, 0)

    held_avg = attack.get("held_sum", 0) / max(1, attack.get("samples", 0))
    print("attacker: %d connections wanted, %d opened, %d dropped by the host, "
          "%.0f held on average" % (ATTACKERS, attack.get("opened", 0),
                                    attack.get("dropped", 0), held_avg))
    report("under attack", latencies, failures, SECONDS)
    ok = not failures and pct(latencies, 99) < LIMIT_MS
    print("verdict: %s (p99 under attack %.2f ms, alone %.2f ms; limit %.0f ms, no failures)"
          % ("pass" if ok else "FAIL", pct(latencies, 99), pct(baseline, 99), LIMIT_MS))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
