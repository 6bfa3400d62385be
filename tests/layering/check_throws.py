#!/usr/bin/env python3
"""Checks that the sources of the product, the platform stand-ins and the
clients raise errors on one path: ZORV_THROW(...) (or ZORV_THROW_UNLOCATED),
which throws a member of the foundation's exception family through
zorv/qor/Exception.h. The only `throw` left in them is a bare rethrow
(`throw;`) and an allocation failure, spelled `throw std::bad_alloc();`
as operator new and the containers raise it. Comments, string and character
literals do not count. Prints each other throw with its file and line and
exits 1 when there is one.

    tests/layering/check_throws.py [SOURCE_DIR]
"""

import re
import sys

import checkout

# The folders whose sources are checked (tests and benchmarks are not).
CHECKED = ["zorv/", "ini/", "webserver/", "certs/", "service/", "protocol/", "platform/",
           "clients/", "testing/"]

# Folders whose throws are still to be converted by the work that owns
# them (none now); a folder goes from this list once its sources pass.
# Keep this the one list of such exceptions.
NOT_YET_CONVERTED = []

# The throw of ThrowWithLocation, behind ZORV_THROW: the one throw path.
THROW_PATH = ("zorv/qor/Exception.h", "throw copy;")

ALLOWED = [re.compile(r"throw\s*;"), re.compile(r"throw\s+std::bad_alloc\s*\(\s*\)\s*;")]

THROW = re.compile(r"\bthrow\b")
# Comments and literals, replaced by blanks of the same lines before the
# search (raw strings first: their text may hold quotes).
CODE_NOISE = re.compile(
    r'R"([^(\s]{0,16})\((?:.|\n)*?\)\1"'
    r'|//[^\n]*'
    r'|/\*(?:.|\n)*?\*/'
    r'|"(?:\\.|[^"\\\n])*"'
    r"|'(?:\\.|[^'\\\n])*'")


def is_test_file(path):
    # A test plug-in throws what a faulty plug-in would, on purpose.
    return path.endswith(("_test.cpp", "_testlib.cpp")) or "/testplugin/" in path


def blank(match):
    return re.sub(r"[^\n]", " ", match.group(0))


def checked(path):
    return (any(path.startswith(folder) for folder in CHECKED)
            and not any(path.startswith(folder) for folder in NOT_YET_CONVERTED)
            and not is_test_file(path))


def violations(root):
    for path in sorted(checkout.files(root, "*.h", "*.cpp")):
        if not checked(path):
            continue
        try:
            with open("%s/%s" % (root, path), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except FileNotFoundError:
            continue  # deleted in the work tree
        code = CODE_NOISE.sub(blank, text)
        for match in THROW.finditer(code):
            rest = code[match.start():match.start() + 80]
            if any(allowed.match(rest) for allowed in ALLOWED):
                continue
            if (path, rest[:len(THROW_PATH[1])]) == THROW_PATH:
                continue
            line = code.count("\n", 0, match.start()) + 1
            yield "%s:%d: %s" % (path, line, text.split("\n")[line - 1].strip())


if __name__ == "__main__":
    sys.exit(checkout.run(violations, "throw(s) outside ZORV_THROW; see tests/layering/check_throws.py",
                          "throws: every throw goes through ZORV_THROW"))
