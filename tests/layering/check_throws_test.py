"""The throw check on small trees: each throw outside the one path is
reported with its file and line; the allowed spellings, comments, literals,
tests and the folders not yet converted are not."""

import unittest

import check_throws
import checkout


class ThrowCheck(checkout.TreeTest):
    def violations(self, files):
        return list(check_throws.violations(self.tree(files)))

    def test_spellings(self):
        cases = [
            # (statement, refused, reason)
            ("ZORV_THROW(exception::OutOfRange());", False, "the macro"),
            ("ZORV_THROW_UNLOCATED(exception::BufferOverflow());", False, "the macro, no location"),
            ("throw;", False, "a bare rethrow"),
            ("throw ;", False, "a bare rethrow with a blank"),
            ("throw std::bad_alloc();", False, "an allocation failure"),
            ("throw std::bad_alloc{};", True, "another spelling of it"),
            ("throw std::runtime_error(\"x\");", True, "a standard exception"),
            ("throw exception::OutOfRange();", True, "a family member without the macro"),
            ("throw CommandFailure{1};", True, "a plain struct"),
            ("throw 42;", True, "a value"),
            ("throw\n      Error(\"x\");", True, "a throw split over lines"),
            ("const char* t = \"throw x\"; // throw y\n/* throw z */", False, "literals, comments"),
            ("char c = '\"'; throw Error();", True, "a quote character literal hides nothing"),
            ("auto r = R\"(a \" throw b)\";", False, "a raw string"),
        ]
        for statement, refused, reason in cases:
            with self.subTest(reason=reason):
                found = self.violations({"service/A.cpp": "// unit\nvoid F() {\n  %s\n}\n" % statement})
                self.assertEqual(len(found), 1 if refused else 0, found)
                if refused:
                    self.assertTrue(found[0].startswith("service/A.cpp:3: "), found)

    def test_which_files_are_checked(self):
        refused = "void F() { throw Error(); }\n"
        cases = [
            # (path, checked)
            ("zorv/qor/A.cpp", True),
            ("ini/A.h", True),
            ("webserver/A.cpp", True),
            ("service/testing/FakeA.cpp", True),
            ("platform/users/A.cpp", True),
            ("testing/A.cpp", True),
            ("clients/wsadmin/A.cpp", True),
            ("certs/A.cpp", True),
            ("service/A_test.cpp", False),
            ("platform/host/testplugin/TestPlugin.cpp", False),
            ("platform/host/A.cpp", True),
            ("platform/runtime/A.cpp", True),
            ("bench/ini/A.cpp", False),
            ("fuzz/ini/a_fuzz.cpp", False),
            ("tests/e2e/A.cpp", False),
        ]
        for path, is_checked in cases:
            with self.subTest(path=path):
                found = self.violations({path: refused})
                self.assertEqual(found, ["%s:1: %s" % (path, refused.strip())] if is_checked else [])

    def test_a_folder_not_yet_converted_is_skipped(self):
        saved = check_throws.NOT_YET_CONVERTED
        self.addCleanup(setattr, check_throws, "NOT_YET_CONVERTED", saved)
        check_throws.NOT_YET_CONVERTED = ["certs/"]
        tree = {"certs/A.cpp": "void F() { throw Error(); }\n",
                "service/A.cpp": "void F() { throw Error(); }\n"}
        self.assertEqual(self.violations(tree), ["service/A.cpp:1: void F() { throw Error(); }"])

    def test_the_one_throw_path_passes_and_only_there(self):
        body = "template <typename E>\nvoid T(E e) {\n  E copy(e);\n  throw copy;\n}\n"
        self.assertEqual(self.violations({"zorv/qor/Exception.h": body}), [])
        self.assertEqual(self.violations({"zorv/qor/Other.h": body}),
                         ["zorv/qor/Other.h:4: throw copy;"])


if __name__ == "__main__":
    unittest.main()
