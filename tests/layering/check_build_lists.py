#!/usr/bin/env python3
"""Checks that the explicit source and test lists miss nothing: every .cpp
file of the checkout is named in the CMakeLists.txt of its folder or of a
folder above it, and every tests/e2e/test_*.py in tests/CMakeLists.txt.
Without globs a forgotten file would otherwise build or run nowhere,
silently. Prints each file left out and exits 1 when there is one.

    tests/layering/check_build_lists.py [SOURCE_DIR]
"""

import fnmatch
import os
import re
import subprocess
import sys


def tracked(root, pattern):
    listed = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others",
                             "--exclude-standard", pattern],
                            stdout=subprocess.PIPE, text=True)
    if listed.returncode == 0:
        return [p for p in listed.stdout.split("\n") if p]
    found = []
    for top, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build")) and d != "node_modules"]
        for name in files:
            rel = os.path.relpath(os.path.join(top, name), root)
            if fnmatch.fnmatch(rel, pattern):
                found.append(rel)
    return found


def words_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = re.sub(r"#[^\n]*", "", f.read())  # comments do not count
    return set(re.findall(r"[\w./${}-]+", text))


def left_out(root):
    lists = {}
    for path in tracked(root, "*CMakeLists.txt"):
        if os.path.isfile(os.path.join(root, path)):
            lists[os.path.dirname(path)] = words_of(os.path.join(root, path))
    for source in sorted(tracked(root, "*.cpp")):
        folder = os.path.dirname(source)
        named = False
        at = folder
        while True:
            words = lists.get(at)
            if words is not None:
                rel = os.path.relpath(source, at) if at else source
                if rel in words or any(w.endswith("/" + rel) for w in words):
                    named = True
                    break
            if not at:
                break
            at = os.path.dirname(at)
        if not named:
            yield "%s: named in no CMakeLists.txt" % source
    e2e = lists.get("tests", set())
    for script in sorted(tracked(root, "tests/e2e/test_*.py")):
        name = os.path.splitext(os.path.basename(script))[0]
        if name not in e2e:
            yield "%s: not in e2e_tests of tests/CMakeLists.txt" % script


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.dirname(os.path.abspath(__file__))))
    found = list(left_out(root))
    for line in found:
        print(line)
    if found:
        print("%d file(s) missing from the build lists" % len(found))
        return 1
    print("build lists: every source and end-to-end test is listed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
