"""Start-up of wshost beside nginx, for scripts/bench.sh:

    python3 bench/http/startup.py ROUNDS WSHOST SYSROOT NGINX_DIR TIME_BODY CONFIG_BODY PASSWORD_FILE

Each round starts, alternately first, wshost (4 request threads, anonymous
requests allowed, its access log to a file) on SYSROOT and nginx (laid out
in NGINX_DIR by bench/peers/nginx.py from the three files named), each on a
free loopback port and on the CPUs this process may use, and times each
from the exec to the first answer 200 (GetServerTime; nginx's /time), polled
the same way for both. Prints "OURS_MS PEER_MS RATIO": the medians of the
times and of the per-round ratios.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers"))
import nginx  # noqa: E402


def median(xs):
    xs = sorted(xs)
    n = len(xs)
    return xs[n // 2] if n % 2 else (xs[n // 2 - 1] + xs[n // 2]) / 2


def timed_start(cmd, port, path, log):
    began = time.monotonic()
    with open(log, "ab") as err:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
    try:
        nginx.wait_answering(proc, port, path)
        return (time.monotonic() - began) * 1e3
    finally:
        proc.terminate()
        proc.wait()


def main():
    if len(sys.argv) != 8:
        sys.stderr.write(__doc__)
        sys.exit(2)
    rounds = int(sys.argv[1])
    wshost, sysroot, folder, time_body, config_body, password_file = sys.argv[2:]
    log = sysroot.rstrip("/") + ".startup.log"
    ours, theirs, ratios = [], [], []
    for r in range(rounds):
        host_port, peer_port = nginx.free_port(), nginx.free_port()
        # The peer's folder is laid out before its clock starts, as the
        # host's system root is.
        nginx.setup(folder, peer_port, time_body, config_body, password_file)

        def host():
            return timed_start([wshost, "--sysroot", sysroot, "--listen", "127.0.0.1:%d" % host_port,
                                "--allow-anonymous", "--threads", "4"],
                               host_port, "/SysAdmin/GetServerTime", log)

        def peer():
            return timed_start(nginx.command(folder), peer_port, "/time", os.path.join(folder, "error.log"))

        if r % 2:
            t = peer()
            o = host()
        else:
            o = host()
            t = peer()
        ours.append(o)
        theirs.append(t)
        ratios.append(o / t)
    os.remove(log)
    print("%.2f %.2f %.3f" % (median(ours), median(theirs), median(ratios)))


if __name__ == "__main__":
    main()
