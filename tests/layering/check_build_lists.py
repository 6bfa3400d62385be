#!/usr/bin/env python3
"""Checks that the explicit source and test lists miss nothing: every .cpp
file of the checkout is named in the CMakeLists.txt of its folder or of a
folder above it, and every tests/e2e/test_*.py in tests/CMakeLists.txt.
Without globs a forgotten file would otherwise build or run nowhere,
silently. Prints each file left out and exits 1 when there is one.

    tests/layering/check_build_lists.py [SOURCE_DIR]
"""

import os
import re
import sys

import checkout


def words_of(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        text = re.sub(r"#[^\n]*", "", f.read())  # comments do not count
    return set(re.findall(r"[\w./${}-]+", text))


def left_out(root):
    lists = {}
    for path in checkout.files(root, "*CMakeLists.txt"):
        if os.path.isfile(os.path.join(root, path)):
            lists[os.path.dirname(path)] = words_of(os.path.join(root, path))
    for source in sorted(checkout.files(root, "*.cpp")):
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
    for script in sorted(checkout.files(root, "tests/e2e/test_*.py")):
        name = os.path.splitext(os.path.basename(script))[0]
        if name not in e2e:
            yield "%s: not in e2e_tests of tests/CMakeLists.txt" % script


if __name__ == "__main__":
    sys.exit(checkout.run(left_out, "file(s) missing from the build lists",
                          "build lists: every source and end-to-end test is listed"))
