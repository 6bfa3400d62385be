"""Driver of bench/certs/run.sh: times GetZorvWebCer and SetZorvWebCer on a
store of N MiB of PEM-like files against the tar/gzip/openssl pipeline, and
reads the host's peak resident memory (VmHWM) around an import."""

import argparse
import base64
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "e2e"))
import harness  # noqa: E402
from test_certs import STORE, Client, unseal  # noqa: E402

FORM = {"Content-Type": "application/x-www-form-urlencoded"}


def make_store(root, mib):
    d = os.path.join(root, STORE)
    for name in os.listdir(d):
        os.remove(os.path.join(d, name))
    per_file = 256 * 1024
    total = 0
    i = 0
    while total + per_file <= mib * 1024 * 1024:
        # PEM-like: Base64 of random bytes in 64-character lines.
        raw = base64.b64encode(os.urandom(per_file * 3 // 4))
        lines = b"\n".join(raw[j:j + 64] for j in range(0, len(raw), 64))
        body = b"-----BEGIN CERTIFICATE-----\n" + lines
        body = body[:per_file - 26] + b"-----END CERTIFICATE-----\n"
        name = "s%03d.%s" % (i, "key" if i % 2 else "cer")
        with open(os.path.join(d, name), "wb") as f:
            f.write(body)
        total += len(body)
        i += 1
    return d, total


def vm(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise KeyError(field)


def timed(fn):
    # Written-back state is settled first (not timed): the import flushes its
    # files to disk, and without this it would also pay for writing back what
    # the pipeline before it left dirty.
    os.sync()
    t = time.perf_counter()
    fn()
    return time.perf_counter() - t


def host_cpu(pid):
    """CPU seconds (user + system, all threads) the process has used so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def children_cpu():
    """CPU seconds (user + system) of the waited-for child processes so far."""
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def flush_time(pid, fn, runs):
    """Seconds per fn() that the host spends in fsync and rename (wall-clock
    time of those calls, summed by strace), or None without strace."""
    if shutil.which("strace") is None:
        return None
    with tempfile.NamedTemporaryFile(prefix="certs-strace-") as out:
        tracer = subprocess.Popen(
            ["strace", "-f", "-c", "-w", "-e", "trace=fsync,fdatasync,rename,renameat,renameat2",
             "-o", out.name, "-p", str(pid)], stderr=subprocess.PIPE, text=True)
        # "Process N attached [with M threads]" once strace traces them all.
        while True:
            line = tracer.stderr.readline()
            if not line:
                raise RuntimeError("strace ended before attaching")
            if "attached" in line:
                break
        for _ in range(runs):
            os.sync()
            fn()
        tracer.send_signal(signal.SIGINT)
        tracer.communicate()
        with open(out.name) as f:
            for line in f:
                fields = line.split()
                if fields and fields[-1] == "total":
                    return float(fields[1]) / runs
    return 0.0


def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--store-mib", type=int, default=8)
    ap.add_argument("--tsv", help="also write the medians here: export/import OURS PEER "
                    "(seconds), memory GROWTH STORE (MiB)")
    args = ap.parse_args()
    harness.BUILD_DIR = args.build
    harness.WSHOST = os.path.join(args.build, "bin", "wshost")

    work = tempfile.mkdtemp(prefix="certs-bench-")
    try:
        setup_size = {}

        def setup(root):
            setup_size["dir"], setup_size["bytes"] = make_store(root, args.store_mib)

        with harness.Host(setup=setup) as h:
            c = Client(h)
            store, size = setup_size["dir"], setup_size["bytes"]
            count = len(os.listdir(store))
            pipe_pw = "bench-password"
            enc = os.path.join(work, "store.tar.gz.enc")
            out = os.path.join(work, "out")
            export_pipe = ("tar -c -C '%s' . | gzip -6 | openssl enc -aes-192-cbc -pbkdf2 "
                           "-iter 1000 -pass pass:%s -out '%s'" % (store, pipe_pw, enc))
            import_pipe = ("openssl enc -d -aes-192-cbc -pbkdf2 -iter 1000 -pass pass:%s "
                           "-in '%s' | gzip -d | tar -x -C '%s'" % (pipe_pw, enc, out))

            status, _, envelope = c.export(1)
            assert status == 200, status
            container = unseal(c.secret, c.salt, envelope)
            zipped = urllib.parse.urlencode({"options": 1,
                                             "zipped": base64.urlsafe_b64encode(envelope)})

            def ours_export():
                status, _, body = c.export(1)
                assert status == 200 and len(body) > size // 2, status

            def ours_import():
                status, headers, _ = h.request("POST", "/SysAdmin/SetZorvWebCer", body=zipped,
                                               headers=FORM)
                assert status == 200, (status, headers)

            def pipe_export():
                subprocess.run(export_pipe, shell=True, check=True)

            def pipe_import():
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                subprocess.run(import_pipe, shell=True, check=True)

            times = {k: [] for k in ("ours_export", "pipe_export", "ours_import", "pipe_import")}
            # CPU seconds spent by the host during the imports and by the
            # pipeline's processes during theirs, summed over the rounds.
            cpu = {"ours_import": 0.0, "pipe_import": 0.0}
            for _ in range(args.rounds):
                times["ours_export"].append(timed(ours_export))
                times["pipe_export"].append(timed(pipe_export))
                before = host_cpu(h.proc.pid)
                times["ours_import"].append(timed(ours_import))
                cpu["ours_import"] += host_cpu(h.proc.pid) - before
                before = children_cpu()
                times["pipe_import"].append(timed(pipe_import))
                cpu["pipe_import"] += children_cpu() - before
            flush = flush_time(h.proc.pid, ours_import, 3)

        # Peak memory of a fresh host during one import.
        def setup2(root):
            make_store(root, args.store_mib)

        with harness.Host(setup=setup2) as h:
            c = Client(h)
            fresh = urllib.parse.urlencode({"options": 1, "zipped": base64.urlsafe_b64encode(
                c.seal_container(container))})
            pid = h.proc.pid
            h.request("GET", "/SysAdmin/GetServerTime")
            before_rss = vm(pid, "VmRSS")
            before_hwm = vm(pid, "VmHWM")
            status, headers, _ = h.request("POST", "/SysAdmin/SetZorvWebCer", body=fresh,
                                           headers=FORM)
            assert status == 200, (status, headers)
            after_hwm = vm(pid, "VmHWM")

        # Peak memory of a fresh host during one export.
        with harness.Host(setup=setup2) as h:
            c = Client(h)
            pid = h.proc.pid
            h.request("GET", "/SysAdmin/GetServerTime")
            export_rss = vm(pid, "VmRSS")
            status, _, _ = c.export(1)
            assert status == 200, status
            export_growth = vm(pid, "VmHWM") - export_rss
        mib = 1024.0 * 1024.0
        print("store: %.2f MiB in %d files, envelope %.2f MiB, posted form %.2f MiB"
              % (size / mib, count,
                 len(envelope) / mib, len(zipped) / mib))
        for what in ("export", "import"):
            o, p = median(times["ours_" + what]), median(times["pipe_" + what])
            print("%s: wshost %.3f s, tar|gzip|openssl %.3f s, ratio %.2f (median of %d)"
                  % (what, o, p, o / p, args.rounds))
        if flush is not None:
            print("import: %.1f ms of it in fsync and rename (strace, mean of 3)" % (flush * 1e3))
        # The pipeline's three processes run at once; the import runs in one
        # request thread of the host.
        ours_cores = cpu["ours_import"] / sum(times["ours_import"])
        pipe_cores = cpu["pipe_import"] / sum(times["pipe_import"])
        print("import: CPU per wall-clock second: wshost %.2f, the pipeline %.2f "
              "(CPU %.0f ms against %.0f ms per import)"
              % (ours_cores, pipe_cores, 1e3 * cpu["ours_import"] / args.rounds,
                 1e3 * cpu["pipe_import"] / args.rounds))
        print("host memory: RSS %.1f MiB before import, peak %.1f MiB (was %.1f); "
              "peak growth %.1f MiB = %.2fx the store; peak/store %.2fx"
              % (before_rss / mib, after_hwm / mib, before_hwm / mib,
                 (after_hwm - before_rss) / mib, (after_hwm - before_rss) / size,
                 after_hwm / size))
        print("host memory: export peak growth %.1f MiB = %.2fx the store"
              % (export_growth / mib, export_growth / size))
        if args.tsv:
            with open(args.tsv, "w") as f:
                ours_import = median(times["ours_import"])
                held = ""
                if flush is not None:
                    held = ("crash-safe replacement: fsync and rename of the %d files take %.0f ms, "
                            "%.0f%% of the import (the pipeline flushes nothing); the pipeline "
                            "runs its three stages at once on %.2f cores, the import in one "
                            "request thread (%.0f ms of CPU per import against the pipeline's "
                            "%.0f ms)"
                            % (count, flush * 1e3, 100 * flush / ours_import, pipe_cores,
                               1e3 * cpu["ours_import"] / args.rounds,
                               1e3 * cpu["pipe_import"] / args.rounds))
                f.write("export\t%.4f\t%.4f\t\n" % (median(times["ours_export"]),
                                                   median(times["pipe_export"])))
                f.write("import\t%.4f\t%.4f\t%s\n" % (ours_import, median(times["pipe_import"]),
                                                      held))
                f.write("memory\t%.2f\t%.2f\tthe runtime copies the posted form field (%.2f MiB) "
                        "whole into the plug-in's buffer while it keeps the body: %.2fx the store "
                        "before any decoding\n"
                        % ((after_hwm - before_rss) / mib, size / mib, len(zipped) / mib,
                           2 * len(zipped) / size))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
