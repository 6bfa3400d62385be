"""What the tree checks share: the files of a checkout, a command line that
reports findings, and a test case that builds small trees."""

import fnmatch
import os
import shutil
import subprocess
import sys
import tempfile
import unittest


def files(root, *patterns):
    """The files of the checkout at root matching any of the git patterns
    (tracked, or untracked and not ignored); without git, every file below
    root but build directories, hidden ones and node_modules."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "--cached", "--others",
                             "--exclude-standard", *patterns],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if listed.returncode == 0:
        return [p for p in listed.stdout.split("\n") if p]
    found = []
    for top, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if not d.startswith((".", "build")) and d != "node_modules"]
        for name in names:
            rel = os.path.relpath(os.path.join(top, name), root)
            if any(fnmatch.fnmatch(rel, pattern) for pattern in patterns):
                found.append(rel)
    return found


def run(check, what, clean):
    """Prints each finding of check(root) (root: argv[1], or this checkout)
    and a summary; the exit status is 1 when there is a finding."""
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(
        os.path.dirname(os.path.abspath(__file__))))
    found = list(check(root))
    for line in found:
        print(line)
    if found:
        print("%d %s" % (len(found), what))
        return 1
    print(clean)
    return 0


class TreeTest(unittest.TestCase):
    """A test case with tree(files): writes {path: text} below a fresh
    directory (outside any checkout) and returns the directory."""

    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="zorv-tree-")
        self.addCleanup(shutil.rmtree, self.root, True)

    def tree(self, files_by_path):
        shutil.rmtree(self.root)
        os.mkdir(self.root)
        for path, text in files_by_path.items():
            full = os.path.join(self.root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        return self.root
