#!/usr/bin/env python3
"""Checks every #include "folder/..." of the checkout against the arrows
allowed between folders, so that a wrong arrow fails even where no link
would notice it (header-only units), and the README's layout table against
the same arrows. Prints each forbidden include or differing row and exits 1
when there is one.

    tests/layering/check_layering.py [SOURCE_DIR]
"""

import os
import re
import sys

import checkout

# The product's folders, bottom to top, and what each may include: the
# folder of the including file is the longest prefix listed here; an
# included header is allowed when it matches one of the regular
# expressions (from its start).
FOUNDATION = ["zorv/qor/"]
# The numbers shared on the wire (result and command codes): a leaf below
# every user.
PROTOCOL = ["protocol/"]
ARROWS = {
    # The INI engine links the C and C++ runtime only: of the text
    # foundation (not its osdep/, which uses the engine) it can use what is
    # header-only, such as the ASCII helpers; its tests fail to link
    # otherwise.
    "ini/": ["ini/", r"zorv/qor/[^/]+$"],
    # The text foundation, with the conversion units that our documents
    # place in osdep/ (their exceptions name those paths) but that are
    # compiled into it.
    "zorv/qor/": [r"zorv/qor/[^/]+$"] + ["zorv/qor/osdep/%s.h$" % name for name in (
        "IConv", "IntegerToString", "StringToInteger", "WideToNarrowArray")],
    "zorv/qor/osdep/": FOUNDATION + ["ini/"],
    "protocol/": PROTOCOL,
    # The subsystems never include each other or the service.
    "webserver/": FOUNDATION + PROTOCOL + ["ini/", "webserver/"],
    "certs/": FOUNDATION + PROTOCOL + ["certs/"],
    "service/host/": FOUNDATION + ["service/host/"],
    "service/": FOUNDATION + PROTOCOL + ["ini/", "webserver/", "certs/", "service/"],
    # Helpers of the tests: the C and C++ runtime only.
    "testing/": ["testing/"],
    # Around the product: anything but the platform stand-ins; the
    # benchmarks also the test helpers (the allocation counter).
    "bench/": FOUNDATION + PROTOCOL + ["ini/", "webserver/", "certs/", "service/", "bench/",
                                       "testing/"],
    "fuzz/": FOUNDATION + PROTOCOL + ["ini/", "webserver/", "certs/", "service/", "fuzz/"],
    # The fuzz targets of the runtime's request decoding and of the host's
    # own parsers.
    "fuzz/runtime/": FOUNDATION + ["fuzz/", "platform/runtime/"],
    "fuzz/host/": FOUNDATION + ["fuzz/", "platform/host/"],
    # The platform stand-ins may use the product; nothing in it uses them
    # (the clients use a few of their units).
    "platform/": FOUNDATION + PROTOCOL + ["ini/", "webserver/", "certs/", "service/", "platform/"],
    # The command-line clients: the INI engine (wsadmin's profiles), the
    # envelope and bundle units and the runtime's cipher and random source;
    # never the service itself or the rest of the stand-ins.
    "clients/": FOUNDATION + PROTOCOL + ["ini/", "certs/", "platform/crypto/", "clients/"],
}
# Tests (and the test helpers of a folder) may use the shared test helpers.
TEST_ONLY = ["testing/"]

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)


def folder_of(path):
    best = None
    for prefix in ARROWS:
        if path.startswith(prefix) and (best is None or len(prefix) > len(best)):
            best = prefix
    return best


def is_test_file(path):
    return path.endswith("_test.cpp") or "/testing/" in path or "/Test" in path


def violations(root):
    for path in sorted(checkout.files(root, "*.h", "*.cpp")):
        folder = folder_of(path)
        if folder is None:
            continue
        allowed = ARROWS[folder]
        if is_test_file(path):
            allowed = allowed + TEST_ONLY
        full = os.path.join(root, path)
        if not os.path.isfile(full):
            continue
        with open(full, encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            included = match.group(1)
            if "/" not in included:
                continue  # a header beside the file or a system header
            if not any(re.match(pattern, included) for pattern in allowed):
                line = text.count("\n", 0, match.start()) + 1
                yield "%s:%d: includes %s" % (path, line, included)


def shown(pattern):
    """An allowed include as the README's layout table writes it."""
    if pattern == r"zorv/qor/[^/]+$":
        return "`zorv/qor/` (not `osdep/`)"
    return "`%s`" % pattern.replace("\\", "").rstrip("$")


def may_include(folder):
    return ", ".join(shown(pattern) for pattern in ARROWS[folder])


LAYOUT_ROW = re.compile(r"^\| `([^`]+/)` \| [^|]+ \| ([^|]*) \|$")


def readme_differences(root):
    """Each folder of ARROWS whose row in the README's layout table is
    missing or names other includes than the arrows."""
    path = os.path.join(root, "README.md")
    if not os.path.isfile(path):
        return
    rows = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            match = LAYOUT_ROW.match(line.rstrip("\n"))
            if match:
                rows[match.group(1)] = match.group(2).strip()
    for folder in ARROWS:
        if folder not in rows:
            yield "README.md: the layout table has no row for `%s`" % folder
        elif rows[folder] != may_include(folder):
            yield "README.md: `%s` may include %s, not %s" % (folder, may_include(folder),
                                                            rows[folder])


def findings(root):
    yield from violations(root)
    yield from readme_differences(root)


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--layout-rows":
        for folder in ARROWS:
            print("| `%s` | | %s |" % (folder, may_include(folder)))
        sys.exit(0)
    sys.exit(checkout.run(findings, "include(s) or layout rows against the layering; see the "
                          "arrows in "
                          "tests/layering/check_layering.py",
                          "layering: every include follows the arrows"))
