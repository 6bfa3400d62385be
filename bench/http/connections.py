"""A server's memory for idle keep-alive connections, for scripts/bench.sh:

    python3 bench/http/connections.py PID PORT PATH COUNT

PID is the server (with nginx, its master: its workers are counted with
it). Opens COUNT connections to 127.0.0.1:PORT, sends one GET PATH on each
and reads every answer (which must be 200), then leaves them open and
silent; then closes them all and waits until the server has closed its side
too (none of its connections to PORT left but in TIME_WAIT). Prints "PER_CONNECTION_KIB BEFORE_KIB OPEN_KIB AFTER_KIB": the growth of
the resident memory (VmRSS, summed over the server's processes) per open
connection, and the memory before the connections, with them open and after
they were closed.
"""

import os
import resource
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
from nginx import workers  # noqa: E402

DEADLINE = 60.0


def processes(pid):
    return [pid] + workers(pid)


def rss_kib(pids):
    total = 0
    for pid in pids:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    return total


def server_connections(port):
    """The server's side of connections to port that it has not closed yet
    (any state but listening and TIME_WAIT)."""
    count = 0
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] not in ("06", "0A"):
                count += 1
    return count


def wait_until(what, check):
    began = time.monotonic()
    while not check():
        if time.monotonic() - began > DEADLINE:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.01)


def read_answer(sock, buffered):
    """Reads one answer from sock (buffered: bytes already read); returns its
    status and what was read past it."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("connection closed before the answer's head")
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(rest) < length:
        chunk = sock.recv(4096)
        if not chunk:
            raise RuntimeError("connection closed inside the answer's body")
        rest += chunk
    return status, rest[length:]


def one_request_each(port, path, socks):
    request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n" % (path, port)).encode()
    for s in socks:
        s.sendall(request)
    for s in socks:
        status, _ = read_answer(s, b"")
        if status != 200:
            raise RuntimeError("GET %s answered %d" % (path, status))


def main():
    if len(sys.argv) != 5:
        sys.stderr.write(__doc__)
        sys.exit(2)
    pid, port, path, count = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 64), hard))
    pids = processes(pid)
    # A first request from a connection of its own: what serving any request
    # allocates once is in the figure before.
    warm = socket.create_connection(("127.0.0.1", port), timeout=DEADLINE)
    one_request_each(port, path, [warm])
    warm.close()
    wait_until("the server to close the first connection", lambda: server_connections(port) == 0)
    before = rss_kib(pids)
    socks = [socket.create_connection(("127.0.0.1", port), timeout=DEADLINE) for _ in range(count)]
    try:
        one_request_each(port, path, socks)
        opened = rss_kib(pids)
    finally:
        for s in socks:
            s.close()
    wait_until("the server to close the connections", lambda: server_connections(port) == 0)
    # Closing a descriptor comes just before the memory behind it is freed.
    time.sleep(0.2)
    after = rss_kib(pids)
    print("%.2f %d %d %d" % ((opened - before) / count, before, opened, after))


if __name__ == "__main__":
    main()
