"""The build-list check on small trees: a source or end-to-end test that no
list names is reported, one named in its folder's list or a list above it
is not, and a name in a comment does not count."""

import unittest

import check_build_lists
import checkout


class BuildListsCheck(checkout.TreeTest):
    def left_out(self, files):
        return sorted(check_build_lists.left_out(self.tree(files)))

    def test_reports_what_no_list_names(self):
        found = self.left_out({
            "CMakeLists.txt": "add_subdirectory(lib)\nadd_executable(tool tools/main.cpp)\n",
            "lib/CMakeLists.txt": "zorv_library(lib SOURCES a.cpp)\n# b.cpp is not built\n",
            "lib/a.cpp": "", "lib/b.cpp": "", "tools/main.cpp": "", "tools/other.cpp": "",
            "tests/CMakeLists.txt": "set(e2e_tests\n  test_one)\n",
            "tests/e2e/test_one.py": "", "tests/e2e/test_two.py": "", "tests/e2e/harness.py": "",
        })
        self.assertEqual(found, [
            "lib/b.cpp: named in no CMakeLists.txt",
            "tests/e2e/test_two.py: not in e2e_tests of tests/CMakeLists.txt",
            "tools/other.cpp: named in no CMakeLists.txt",
        ])


if __name__ == "__main__":
    unittest.main()
