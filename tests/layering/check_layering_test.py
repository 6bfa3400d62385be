"""The layering check on small trees: each forbidden arrow is reported with
its file and line, and the allowed ones are not."""

import unittest

import check_layering
import checkout


class LayeringCheck(checkout.TreeTest):
    def violations(self, files):
        return list(check_layering.violations(self.tree(files)))

    def test_arrows(self):
        cases = [
            # (file, include, allowed)
            ("ini/IniText.cpp", "zorv/qor/osdep/path.h", False),
            ("ini/IniText.cpp", "ini/IniText.h", True),
            ("ini/IniText.cpp", "zorv/qor/Ascii.h", True),
            ("ini/IniText_test.cpp", "testing/TempDir.h", True),
            ("ini/IniText.cpp", "testing/TempDir.h", False),
            ("zorv/qor/StringBase.cpp", "zorv/qor/osdep/IConv.h", True),
            ("zorv/qor/StringBase.cpp", "zorv/qor/osdep/Mutex.h", False),
            ("zorv/qor/osdep/HostInfo.cpp", "ini/IniText.h", True),
            ("zorv/qor/osdep/HostInfo.cpp", "webserver/Guid.h", False),
            ("webserver/A.cpp", "protocol/ResultCode.h", True),
            ("webserver/A.cpp", "zorv/qor/Base64.h", True),
            ("webserver/A.cpp", "service/Dispatcher.h", False),
            ("protocol/A.cpp", "protocol/CommandCode.h", True),
            ("protocol/A.cpp", "zorv/qor/StringBase.h", False),
            ("clients/wsadmin/A.cpp", "protocol/CommandCode.h", True),
            ("webserver/A.cpp", "certs/Envelope.h", False),
            ("certs/A.cpp", "zorv/qor/Base64.h", True),
            ("certs/A.cpp", "webserver/Guid.h", False),
            ("certs/A.h", "service/Dispatcher.h", False),
            ("service/A.cpp", "certs/Envelope.h", True),
            ("service/A.cpp", "platform/runtime/Request.h", False),
            ("service/host/A.h", "service/Dispatcher.h", False),
            ("testing/A.cpp", "zorv/qor/StringBase.h", False),
            ("platform/runtime/A.cpp", "service/host/Runtime.h", True),
            ("fuzz/certs/a_fuzz.cpp", "platform/users/UserTable.h", False),
            ("bench/ini/A.cpp", "testing/FailingAllocator.h", True),
            ("bench/ini/A.cpp", "platform/host/HostServer.h", False),
            ("fuzz/host/a_fuzz.cpp", "platform/host/BasicAuth.h", True),
            ("fuzz/runtime/a_fuzz.cpp", "platform/host/BasicAuth.h", False),
            ("clients/wsadmin/A.cpp", "zorv/qor/JsonText.h", True),
            ("clients/wsadmin/A.cpp", "platform/runtime/Request.h", False),
            ("clients/wsadmin/A.cpp", "service/Dispatcher.h", False),
            ("clients/wsadmin/A.cpp", "certs/Envelope.h", True),
        ]
        for path, include, allowed in cases:
            with self.subTest(path=path, include=include):
                found = self.violations({path: '// unit\n#include <vector>\n#include "%s"\n' % include})
                if allowed:
                    self.assertEqual(found, [])
                else:
                    self.assertEqual(found, ["%s:3: includes %s" % (path, include)])

    def test_the_readme_layout_rows_follow_the_arrows(self):
        right = "".join("| `%s` | what | %s |\n" % (folder, check_layering.may_include(folder))
                        for folder in check_layering.ARROWS)
        wrong_certs = right.replace(
            "| `certs/` | what | %s |" % check_layering.may_include("certs/"),
            "| `certs/` | what | `zorv/qor/`, `certs/` |")
        cases = [
            ("every row as the arrows", right, []),
            ("a row naming fewer includes", wrong_certs,
             ["README.md: `certs/` may include %s, not `zorv/qor/`, `certs/`"
              % check_layering.may_include("certs/")]),
            ("a row missing", right.replace("| `protocol/` | what | `protocol/` |\n", ""),
             ["README.md: the layout table has no row for `protocol/`"]),
        ]
        for why, readme, expected in cases:
            with self.subTest(why):
                root = self.tree({"README.md": "# x\n\n| folder | what | may include |\n"
                                  "|---|---|---|\n" + readme})
                self.assertEqual(list(check_layering.readme_differences(root)), expected)

    def test_headers_beside_the_file_and_system_headers_pass(self):
        self.assertEqual(self.violations({"ini/A.cpp": '#include "A.h"\n#include <zlib.h>\n'}), [])


if __name__ == "__main__":
    unittest.main()
