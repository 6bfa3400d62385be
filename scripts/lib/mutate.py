"""Mutation runner behind scripts/mutate.sh.

Copies the working tree to WORK/src, builds the tests there once (the test
build: Debug, AddressSanitizer and UndefinedBehaviorSanitizer), then for
each mutant of scripts/lib/mutants.py: applies the one edit, rebuilds
incrementally, runs the mutant's tests, and puts the file back. A unit test
is its binary in test-bin/; a name "ctest:NAME" is the CTest test NAME (an
end-to-end, console or collection test), which needs the whole build.

A mutant is killed when a test fails (or times out), survives when all pass,
and is stillborn when it does not compile. A mutant whose text is no longer
once in its file is stale: reported by number and skipped, and the run fails
when more than MAX_STALE are. Prints each result, a table per folder and the
score (killed / (killed + survived)).

--check applies and reverts each mutant in memory only (no build, no file
written) and fails on any stale mutant: cheap enough for every test run.
"""

import collections
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mutants import MUTANTS  # noqa: E402

TEST_TIMEOUT = 120
CTEST_TIMEOUT = 900
MAX_STALE = 3
CTEST = "ctest:"


def run(cmd, cwd=None, timeout=None):
    return subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout)


def folder(name):
    """The folder a mutant is counted under: two levels below platform/ and
    clients/, the collection as ansible, else the top folder."""
    parts = name.split("/")
    return "/".join(parts[:2]) if parts[0] in ("platform", "clients") else parts[0]


def applied(original, old, new):
    """The mutated text, or None when the mutant is stale: its text is not
    once in the file, or the replacement changes nothing."""
    if original.count(old) != 1 or old == new:
        return None
    return original.replace(old, new, 1)


def check(source):
    stale = []
    for number, (name, old, new, tests) in enumerate(MUTANTS, 1):
        path = os.path.join(source, name)
        text = ""
        if os.path.isfile(path):
            with open(path) as f:
                text = f.read()
        if not tests or applied(text, old, new) is None:
            stale.append(number)
            print("mutant %d is stale: its text is not once in %s" % (number, name))
    print("%d mutants, %d stale" % (len(MUTANTS), len(stale)))
    return 1 if stale else 0


def copy_tree(source, src):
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


def build_targets(tests):
    return ["all"] if any(t.startswith(CTEST) for t in tests) else list(tests)


def passes(build, test):
    """Whether one test passes on the current build."""
    try:
        if test.startswith(CTEST):
            cmd = ["ctest", "--test-dir", build, "-R", "^%s$" % test[len(CTEST):],
                   "--output-on-failure", "--timeout", str(CTEST_TIMEOUT)]
            return run(cmd, cwd=build, timeout=CTEST_TIMEOUT + 60).returncode == 0
        return run([os.path.join(build, "test-bin", test)], cwd=build,
                   timeout=TEST_TIMEOUT).returncode == 0
    except subprocess.TimeoutExpired:
        return False


def main():
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = sys.argv[1:]
    if args[:1] == ["--check"]:
        sys.exit(check(source))
    work = os.path.abspath(args[0] if args else "/tmp/zorv-mutate")
    jobs = os.environ.get("ZORV_JOBS", str(os.cpu_count() or 2))
    only = args[1:]  # optional: mutant numbers to run
    src = os.path.join(work, "src")
    build = os.path.join(work, "build")
    copy_tree(source, src)
    chosen = [(n, m) for n, m in enumerate(MUTANTS, 1) if not only or str(n) in only]
    tests = sorted({t for _, m in chosen for t in m[3]})
    done = run(["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=Debug", "-DZORV_SANITIZE=ON",
                "-DZORV_BUILD_TESTS=ON"])
    if done.returncode != 0:
        sys.exit("configure failed:\n" + done.stdout.decode(errors="replace"))
    done = run(["cmake", "--build", build, "-j", jobs, "--target"] + sorted(set(build_targets(tests))))
    if done.returncode != 0:
        sys.exit("the unmodified tree does not build:\n" + done.stdout.decode(errors="replace")[-4000:])
    for t in tests:
        if not passes(build, t):
            sys.exit("the unmodified tree fails %s" % t)

    counts = collections.Counter()
    table = collections.defaultdict(collections.Counter)
    survivors, stale = [], []
    started = time.monotonic()
    for number, (name, old, new, tests) in chosen:
        path = os.path.join(src, name)
        with open(path) as f:
            original = f.read()
        mutated = applied(original, old, new)
        if mutated is None:
            result = "stale"
            stale.append(number)
        else:
            try:
                with open(path, "w") as f:
                    f.write(mutated)
                if run(["cmake", "--build", build, "-j", jobs, "--target"] +
                       build_targets(tests)).returncode != 0:
                    result = "stillborn"
                else:
                    result = "survived"
                    for t in tests:
                        if not passes(build, t):
                            result = "killed"
                            break
            finally:
                with open(path, "w") as f:
                    f.write(original)
        counts[result] += 1
        table[folder(name)][result] += 1
        if result == "survived":
            survivors.append(number)
        print("%3d %-9s %s: %s -> %s" % (number, result, name, old.strip(), new.strip()), flush=True)

    print("\n%-20s %7s %7s %7s %9s %6s %7s" % ("folder", "mutants", "killed", "survived", "stillborn",
                                               "stale", "score"))
    for name in sorted(table):
        row = table[name]
        scored = row["killed"] + row["survived"]
        print("%-20s %7d %7d %8d %9d %6d %6.1f%%" % (
            name, sum(row.values()), row["killed"], row["survived"], row["stillborn"], row["stale"],
            100.0 * row["killed"] / scored if scored else 0.0))
    scored = counts["killed"] + counts["survived"]
    print("killed %d, survived %d, stillborn %d, stale %d; score %.1f %% (%d s)" % (
        counts["killed"], counts["survived"], counts["stillborn"], counts["stale"],
        100.0 * counts["killed"] / scored if scored else 0.0, time.monotonic() - started))
    if survivors:
        print("survivors: " + " ".join(str(n) for n in survivors))
    if stale:
        print("stale (skipped): " + " ".join(str(n) for n in stale))
    if len(stale) > MAX_STALE:
        sys.exit("%d mutants are stale (at most %d may be): update scripts/lib/mutants.py"
                 % (len(stale), MAX_STALE))


if __name__ == "__main__":
    main()
