// Out of memory beyond the INI engine: every allocation of an operation
// (operator new, and malloc, calloc and realloc from the product's code) is
// made to fail in turn. Each call must succeed, return its documented error
// or raise std::bad_alloc, leave its objects usable and its files as they
// were; LeakSanitizer checks at exit that nothing leaked.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "certs/CertificateBundle.h"
#include "protocol/ResultCode.h"
#include "testing/FailingAllocator.h"
#include "webserver/WebServerConfiguration.h"
#include "webserver/WebServerErrors.h"
#include "zorv/qor/StringBase.h"

namespace {

using zorv::qor::NarrowString;
using zorv::qor::WideString;
using zorv::testing::alloc_failure::FailingAllocation;

// Runs op with the n-th allocation failing for n = 0, 1, ... until op gets
// through without reaching the failing one. check(ok) runs after each try:
// ok is false when op raised std::bad_alloc.
// A moved-from StringBase takes a block of one element, and its move is
// noexcept: that allocation failing ends the process by design. Blocks that
// small (up to 8 bytes) are therefore left alone here.
constexpr std::size_t kSmallest = 9;

template <class Op, class Check>
void EveryAllocationFails(Op op, Check check) {
  for (long n = 0;; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    bool ok = true;
    bool failed;
    {
      FailingAllocation failing(n, kSmallest);
      try {
        op();
      } catch (const std::bad_alloc&) {
        ok = false;
      }
      failed = failing.Happened();
    }
    check(ok);
    if (!failed) {
      EXPECT_TRUE(ok);
      EXPECT_GT(n, 0) << "the operation allocated nothing";
      return;
    }
    ASSERT_LT(n, 100000) << "no end in sight";
  }
}

TEST(AllocFailure, StringBase) {
  const std::wstring tail(3000, L'x');
  WideString text(L"start");
  EveryAllocationFails(
      [&] {
        WideString copy(text);
        copy.Append(tail.c_str(), static_cast<std::uint32_t>(tail.size()));
        copy += L"end";
        const NarrowString narrow(copy);
        WideString back;
        back = narrow;
        text = back;
      },
      [&](bool ok) {
        // Either nothing happened to text or all of it did.
        const std::wstring value(text.CStr(), text.Length());
        EXPECT_TRUE(value == L"start" || (ok && value == L"start" + tail + L"end"));
        text = L"start";
      });
}

TEST(AllocFailure, StringBaseSerialization) {
  const WideString text(L"caf\u00e9 \u20ac and more text to fill a block");
  std::vector<std::uint8_t> bytes(text.GetSerializedSize());
  std::uint8_t* writer = bytes.data();
  text.Serialize(writer, bytes.data() + bytes.size());
  EveryAllocationFails(
      [&] {
        WideString read(L"old");
        const std::uint8_t* cursor = bytes.data();
        try {
          read.Deserialize(cursor, bytes.data() + bytes.size());
        } catch (const std::bad_alloc&) {
          EXPECT_EQ(cursor, bytes.data());
          EXPECT_TRUE(read == WideString(L"old"));
          throw;
        }
        EXPECT_TRUE(read == text);
      },
      [](bool) {});
}

ws::runtime::sysAdmin::BundleFile File(const wchar_t* name, const std::string& data) {
  ws::runtime::sysAdmin::BundleFile f;
  f.name = name;
  f.data = ws::runtime::sysAdmin::MallocBuffer::Allocate(data.size());
  std::memcpy(f.data.Data(), data.data(), data.size());
  return f;
}

TEST(AllocFailure, BundleWriterAndReader) {
  using namespace ws::runtime::sysAdmin;
  CertificateBundle bundle;
  bundle.files.push_back(File(L"a.key", "key bytes"));
  bundle.files.push_back(File(L"b.cer", std::string(5000, 'c')));
  bundle.files.push_back(File(L"\u00e9.pem", "pem"));
  std::vector<std::uint8_t> container;
  EveryAllocationFails(
      [&] {
        MallocBuffer written = WriteBundleContainer(bundle);
        container.assign(written.Data(), written.Data() + written.Length());
      },
      [](bool) {});
  ASSERT_FALSE(container.empty());
  EveryAllocationFails(
      [&] {
        CertificateBundle back;
        ReadBundleContainer(container.data(), container.size(), nullptr, back);
        ASSERT_EQ(back.files.size(), 3u);
        EXPECT_TRUE(back.files[2].name == WideString(L"\u00e9.pem"));
        EXPECT_EQ(back.files[1].data.Length(), 5000u);
      },
      [](bool) {});
}

// A system root of its own with the System instance's INI file.
class AllocFailureXml : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/alloc-failure-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::setenv("ZORVSYSROOT", root_.c_str(), 1);
    for (const char* dir :
         {"/etc/pellar/appweb", "/mnt/userfs/etc/pellar/appweb", "/var/tmp/pellar/shared/mutex"}) {
      ASSERT_EQ(std::system(("mkdir -p '" + root_ + dir + "'").c_str()), 0);
    }
  }
  void TearDown() override {
    std::system(("rm -rf '" + root_ + "'").c_str());
    ::unsetenv("ZORVSYSROOT");
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string root_;
};

TEST_F(AllocFailureXml, PostedConfiguration) {
  using namespace ws::runtime::sysAdmin;
  const std::string original =
      "[Default]\nEnabled = True\nPort = 80\n\n[Hosts]\nDefault = \"Default\"\nh1 = "
      "\"www.example.com\"\n\n"
      "[h1]\nEnabled = True\nPort = 8080\nAddress = \"10.0.0.1\"\nSSLEnabled = False\n\n";
  const std::string posted =
      "<WebServerConfig><GlobalDirectives><Ports><Listen Enabled=\"false\">8081</Listen></Ports>"
      "</GlobalDirectives><VirtualHost HostName=\"new\" HostIP=\"10.1.1.1\" HostPort=\"9000\">"
      "<SSL Enabled=\"true\"><Certificate Path=\"/c.pem\"/><CertificateKey Path=\"/k.pem\"/></SSL>"
      "</VirtualHost><VirtualHost HostName=\"www.example.com\" Remove=\"true\"/></WebServerConfig>";
  const std::string path = WebServerConfiguration(L"System").Path();
  const auto reset = [&] { std::ofstream(path, std::ios::binary | std::ios::trunc) << original; };
  reset();
  std::int32_t rc = 0;
  EveryAllocationFails(
      [&] {
        rc = kFatalError;
        rc = WebServerConfiguration(L"System").SetConfigXml(posted.data(), posted.size());
      },
      [&](bool ok) {
        const std::string now = Read(path);
        if (ok && rc == kNoError) {
          EXPECT_NE(now.find("new"), std::string::npos);
          EXPECT_EQ(now.find("www.example.com"), std::string::npos);
        } else {
          // Any error result will do (a failed read of the file reports a
          // file system error, whatever made it fail); the file stays.
          EXPECT_EQ(now, original) << rc;
        }
        reset();
      });
}

}  // namespace
