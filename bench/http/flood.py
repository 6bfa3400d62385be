"""A wrong-password flood for bench/http/run.sh.

    python3 flood.py PORT SOURCE CONNECTIONS SECONDS

opens CONNECTIONS keep-alive connections from the loopback address SOURCE
to 127.0.0.1:PORT, split over a few processes, and on each sends
GET /SysAdmin/GetServerTime with a new wrong password as soon as the last
answer is in (a closed connection is opened again). SOURCE may instead be a
network (127.64.0.0/10): then every guess comes from the next address of it,
on a connection of its own. After SECONDS it prints one line:
"guesses N connections M status:count ...".
"""

import asyncio
import base64
import ipaddress
import multiprocessing
import os
import sys
import time
from collections import Counter


def sources(source, index, stride):
    """The source addresses guesser index uses, one after the other."""
    if "/" not in source:
        while True:
            yield source
    network = ipaddress.ip_network(source)
    size = network.num_addresses - 2
    n = index
    while True:
        yield str(network.network_address + 1 + n % size)
        n += stride


async def guesser(port, source, stop_at, tally, index, stride):
    n = 0
    reader = writer = None
    spread = "/" in source
    addresses = sources(source, index, stride)
    while time.monotonic() < stop_at:
        try:
            if writer is None:
                address = next(addresses)
                reader, writer = await asyncio.open_connection(
                    "127.0.0.1", port, local_addr=(address, 0))
                tally["connections"] += 1
            n += 1
            token = base64.b64encode(b"admin:guess-%d-%d" % (index, n)).decode()
            writer.write(("GET /SysAdmin/GetServerTime HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Authorization: Basic %s\r\n\r\n" % token).encode())
            head = await reader.readuntil(b"\r\n\r\n")
            lines = head.split(b"\r\n")
            status = lines[0].split(b" ")[1].decode()
            length = 0
            close = False
            for line in lines[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
                elif name.strip().lower() == b"connection" and b"close" in value.lower():
                    close = True
            if length:
                await reader.readexactly(length)
            tally[status] += 1
            if close or spread:
                writer.close()
                writer = None
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            tally["error"] += 1
            if writer is not None:
                writer.close()
            writer = None
    if writer is not None:
        writer.close()


def worker(port, source, connections, seconds, index, stride, queue):
    tally = Counter()
    stop_at = time.monotonic() + seconds

    async def main():
        await asyncio.gather(*(guesser(port, source, stop_at, tally, index * 1000 + i, stride)
                               for i in range(connections)))

    asyncio.run(main())
    queue.put(dict(tally))


def main():
    port, source, connections, seconds = (int(sys.argv[1]), sys.argv[2], int(sys.argv[3]),
                                          float(sys.argv[4]))
    processes = min(4, connections, os.cpu_count() or 1)
    queue = multiprocessing.Queue()
    jobs = []
    for i in range(processes):
        share = connections // processes + (1 if i < connections % processes else 0)
        p = multiprocessing.Process(target=worker,
                                    args=(port, source, share, seconds, i, 1000 * processes, queue))
        p.start()
        jobs.append(p)
    total = Counter()
    for _ in jobs:
        total.update(queue.get())
    for p in jobs:
        p.join()
    opened = total.pop("connections", 0)
    guesses = sum(v for k, v in total.items() if k != "error")
    print("guesses %d connections %d %s"
          % (guesses, opened, " ".join("%s:%d" % kv for kv in sorted(total.items()))))


if __name__ == "__main__":
    main()
