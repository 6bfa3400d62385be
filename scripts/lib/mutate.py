"""Mutation runner behind scripts/mutate.sh.

Copies the working tree to WORK/src, builds the unit tests there once (the
test build: Debug, AddressSanitizer and UndefinedBehaviorSanitizer), then for
each mutant of scripts/lib/mutants.py: applies the one edit, rebuilds its
test targets incrementally, runs them, and puts the file back. A mutant is
killed when a test fails (or times out), survives when all pass, and is
stillborn when it does not compile. Prints each result, then the counts and
the score (killed / (killed + survived)).
"""

import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mutants import MUTANTS  # noqa: E402

TEST_TIMEOUT = 120


def run(cmd, cwd=None, timeout=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout)


def main():
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    work = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "/tmp/zorv-mutate")
    jobs = os.environ.get("ZORV_JOBS", str(os.cpu_count() or 2))
    only = sys.argv[2:]  # optional: mutant numbers to run
    src = os.path.join(work, "src")
    build = os.path.join(work, "build")
    files = run(["git", "ls-files", "-co", "--exclude-standard"], cwd=source).stdout.decode().split("\n")
    # Only files that differ are written (with a new time), so that a build
    # left by an earlier run stays incremental and never mixes old objects in.
    for name in filter(None, files):
        origin = os.path.join(source, name)
        if not os.path.isfile(origin):
            continue
        copy = os.path.join(src, name)
        with open(origin, "rb") as f:
            data = f.read()
        if os.path.isfile(copy):
            with open(copy, "rb") as f:
                if f.read() == data:
                    continue
        os.makedirs(os.path.dirname(copy), exist_ok=True)
        with open(copy, "wb") as f:
            f.write(data)
        shutil.copymode(origin, copy)
    targets = sorted({t for m in MUTANTS for t in m[3]})
    done = run(["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=Debug", "-DZORV_SANITIZE=ON",
                "-DZORV_BUILD_TESTS=ON"])
    if done.returncode != 0:
        sys.exit("configure failed:\n" + done.stdout.decode(errors="replace"))
    done = run(["cmake", "--build", build, "-j", jobs, "--target"] + targets)
    if done.returncode != 0:
        sys.exit("the unmodified tree does not build:\n" + done.stdout.decode(errors="replace")[-4000:])
    for t in targets:
        if run([os.path.join(build, "test-bin", t)], cwd=build, timeout=TEST_TIMEOUT).returncode != 0:
            sys.exit("the unmodified tree fails %s" % t)

    counts = {"killed": 0, "survived": 0, "stillborn": 0}
    survivors = []
    started = time.monotonic()
    for number, (name, old, new, tests) in enumerate(MUTANTS, 1):
        if only and str(number) not in only:
            continue
        path = os.path.join(src, name)
        with open(path) as f:
            original = f.read()
        if original.count(old) != 1:
            sys.exit("mutant %d: the text is not once in %s" % (number, name))
        try:
            with open(path, "w") as f:
                f.write(original.replace(old, new, 1))
            if run(["cmake", "--build", build, "-j", jobs, "--target"] + list(tests)).returncode != 0:
                result = "stillborn"
            else:
                result = "survived"
                for t in tests:
                    try:
                        rc = run([os.path.join(build, "test-bin", t)], cwd=build,
                                 timeout=TEST_TIMEOUT).returncode
                    except subprocess.TimeoutExpired:
                        rc = "timeout"
                    if rc != 0:
                        result = "killed"
                        break
        finally:
            with open(path, "w") as f:
                f.write(original)
        counts[result] += 1
        if result == "survived":
            survivors.append(number)
        print("%3d %-9s %s: %s -> %s" % (number, result, name, old.strip(), new.strip()), flush=True)
    scored = counts["killed"] + counts["survived"]
    print("killed %d, survived %d, stillborn %d; score %.1f %% (%d s)" % (
        counts["killed"], counts["survived"], counts["stillborn"],
        100.0 * counts["killed"] / scored if scored else 0.0, time.monotonic() - started))
    if survivors:
        print("survivors: " + " ".join(str(n) for n in survivors))


if __name__ == "__main__":
    main()
