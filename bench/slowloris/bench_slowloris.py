"""Slow-request flood against wshost: ATTACKERS connections that each send a
request line and then one header byte every DRIP seconds (or, for a share
BODY_SHARE of them, a whole head announcing a large body and then one body
byte every DRIP seconds), opened again as soon as the host drops them, from
SOURCES client addresses (1: 127.0.0.2 alone; more: spread over 127/8, each
under the host's per-address limit, so that together they reach its total
limit). Meanwhile one client on 127.0.0.1 sends GetServerTime, each on a new
connection, back to back, first alone (a third of SECONDS) and then under the
flood. Prints the client's latency percentiles for both, its failures and
the host's refusals (503) of it, and what the attacker held.

Verdict: with one source address the client must never fail and its p99 stay
under LIMIT_MS; with many the host may refuse the client while the flood
holds every connection, but it must answer each attempt (503 at worst, no
timeout or reset) and serve the client within 1 s once the flood stops.

    python3 bench_slowloris.py PORT
      (environment: ATTACKERS, SOURCES, BODY_SHARE, DRIP, SECONDS, LIMIT_MS)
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
SOURCES = int(os.environ.get("SOURCES", "1"))
BODY_SHARE = float(os.environ.get("BODY_SHARE", "0"))
DRIP = float(os.environ.get("DRIP", "5"))
SECONDS = float(os.environ.get("SECONDS", "30"))
LIMIT_MS = float(os.environ.get("LIMIT_MS", "100"))
OPEN_PER_TICK = 200  # new attacker connections per 0.1 s at most
REQUEST_LINE = b"GET /SysAdmin/GetServerTime HTTP/1.1\r\nHost: localhost\r\n"
BODY_HEAD = (b"POST /SysAdmin/GetServerTime HTTP/1.1\r\nHost: localhost\r\n"
             b"Content-Type: application/octet-stream\r\nContent-Length: 100000\r\n\r\n")

stop = threading.Event()
stats = {"opened": 0, "dropped": 0, "refused": 0, "held_max": 0, "held_sum": 0, "samples": 0}


def attacker_source(i):
    if SOURCES <= 1:
        return "127.0.0.2"
    n = i % SOURCES
    return "127.3.%d.%d" % (n // 250, 2 + n % 250)


def trickles_body(slot):
    """Whether attacker slot trickles a body (BODY_SHARE of the slots,
    spread evenly over the addresses) rather than a head."""
    turn = slot // max(1, SOURCES)  # the how-manieth slot of its address
    return int(turn * BODY_SHARE) != int((turn + 1) * BODY_SHARE)


def attacker():
    sel = selectors.DefaultSelector()
    # socket -> [time of the next byte, head sent, slot, answered]. Slot i
    # always comes from the same address and trickles the same part, so
    # that no address passes its share however the host drops connections.
    socks = {}
    free = list(range(ATTACKERS))
    while not stop.is_set():
        now = time.monotonic()
        for _ in range(min(OPEN_PER_TICK, len(free))):
            slot = free[-1]
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            s.bind((attacker_source(slot), 0))
            err = s.connect_ex(("127.0.0.1", PORT))
            if err not in (0, errno.EINPROGRESS):
                s.close()
                break
            free.pop()
            socks[s] = [now, False, slot, False]
            sel.register(s, selectors.EVENT_READ)
            stats["opened"] += 1
        for key, _ in sel.select(timeout=0.1):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data.startswith(b"HTTP/1.1 503 ") and not socks[s][3]:
                stats["refused"] += 1
            socks[s][3] = socks[s][3] or bool(data)
            if not data:
                sel.unregister(s)
                s.close()
                free.append(socks.pop(s)[2])
                stats["dropped"] += 1
        now = time.monotonic()
        for s, state in socks.items():
            if state[0] > now:
                continue
            try:
                if state[1]:
                    s.send(b"X")
                else:
                    s.send(BODY_HEAD if trickles_body(state[2]) else REQUEST_LINE)
                state[1] = True
                state[0] = now + DRIP
            except OSError:
                state[0] = now + 0.1  # not connected yet; a drop shows in select
        stats["held_max"] = max(stats["held_max"], len(socks))
        stats["held_sum"] += len(socks)
        stats["samples"] += 1
    for s in socks:
        s.close()


# "Connection: close" lets the host close first, so that the client's ports
# do not pile up in TIME_WAIT and slow its own connects.
CLIENT_REQUEST = (b"GET /SysAdmin/GetServerTime HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  b"Connection: close\r\n\r\n")


def attempt():
    """One GetServerTime on a new connection: (milliseconds, None for a
    reply with the time, "refused" for a 503, else what went wrong)."""
    start = time.monotonic()
    outcome = None
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=5,
                                      source_address=("127.0.0.1", 0)) as s:
            s.sendall(CLIENT_REQUEST)
            reply = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reply += chunk
        if reply.startswith(b"HTTP/1.1 503 "):
            outcome = "refused"
        elif not reply.startswith(b"HTTP/1.1 200 ") or b'"ServerTime":' not in reply:
            outcome = reply[:40]
    except OSError as e:
        outcome = str(e)
    return (time.monotonic() - start) * 1000, outcome


def client(run):
    """Sends requests until stop; records every attempt's milliseconds in
    run["all"], and in run["served"] or run["refused"] (503), or what went
    wrong in run["failures"]."""
    while not stop.is_set():
        ms, outcome = attempt()
        run["all"].append(ms)
        if outcome is None:
            run["served"].append(ms)
        elif outcome == "refused":
            run["refused"].append(ms)
        else:
            run["failures"].append(outcome)


def measure(seconds):
    run = {"all": [], "served": [], "refused": [], "failures": []}
    stop.clear()
    c = threading.Thread(target=client, args=(run,))
    c.start()
    time.sleep(seconds)
    stop.set()
    c.join()
    run["all"].sort()
    run["served"].sort()
    return run


def served_again_ms():
    """How long the client waits, once the flood has stopped, for its first
    reply with the time (a 503 is tried again); None after 10 s."""
    start = time.monotonic()
    while time.monotonic() - start < 10:
        if attempt()[1] is None:
            return (time.monotonic() - start) * 1000
    return None


def pct(latencies, p):
    if not latencies:
        return float("nan")
    return latencies[min(len(latencies) - 1, int(len(latencies) * p / 100))]


def report(name, run, seconds):
    every = run["all"]
    print("client %s: %d requests in %.0f s, %d failed, %d refused (503); latency ms p50 %.2f "
          "p90 %.2f p99 %.2f max %.2f; of those served (%d) p99 %.2f"
          % (name, len(every), seconds, len(run["failures"]), len(run["refused"]),
             pct(every, 50), pct(every, 90), pct(every, 99), every[-1], len(run["served"]),
             pct(run["served"], 99)))
    if run["failures"]:
        print("  failures (first 3): %r" % run["failures"][:3])


def main():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = ATTACKERS + 256
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, max(hard, want)))
    baseline = measure(SECONDS / 3)
    report("alone", baseline, SECONDS / 3)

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
    attacked = measure(SECONDS)
    with os.fdopen(read_end, "rb") as f:
        attack = json.loads(f.read() or b"{}")
    os.waitpid(pid, 0)
    again = served_again_ms()

    held_avg = attack.get("held_sum", 0) / max(1, attack.get("samples", 0))
    print("attacker: %d connections wanted from %d address(es), %.0f%% trickling a body; "
          "%d opened, %d refused (503) and %d dropped by the host, %.0f held on average"
          % (ATTACKERS, SOURCES, BODY_SHARE * 100, attack.get("opened", 0),
             attack.get("refused", 0), attack.get("dropped", 0), held_avg))
    report("under attack", attacked, SECONDS)
    print("client served again %s after the flood stopped"
          % ("never (10 s)" if again is None else "%.0f ms" % again))
    failures, refused = len(attacked["failures"]), len(attacked["refused"])
    p99 = pct(attacked["all"], 99)
    if SOURCES <= 1:
        ok = not failures and not refused and p99 < LIMIT_MS
        rule = "limit %.0f ms, no failures" % LIMIT_MS
    else:
        ok = not failures and again is not None and again < 1000
        rule = "every attempt answered, served again within 1 s"
    print("verdict: %s (p99 under attack %.2f ms, alone %.2f ms; %d failed, %d refused; %s)"
          % ("pass" if ok else "FAIL", p99, pct(baseline["all"], 99), failures, refused, rule))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
