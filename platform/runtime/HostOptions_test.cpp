/*
 * Runs ParseHostOptions on literal command lines and checks the options it returns or the
 * UsageError it throws. The tests go through Parse, which supplies the program name and a fixed
 * default plug-in path that is only compared as text.
 */
#include "platform/runtime/HostOptions.h"

#include <gtest/gtest.h>

#include <vector>

namespace ws::platform::runtime {
namespace {

// Takes args by value, so inserting the program name leaves the caller's table alone. The parser
// starts at index 1 and stops at argc, so no null pointer has to end the array.
HostOptions Parse(std::vector<const char*> args) {
  args.insert(args.begin(), "wshost");
  return ParseHostOptions(static_cast<int>(args.size()), args.data(), "/b/lib/libws_sysadmin.so");
}

TEST(HostOptions, Defaults) {
  HostOptions o = Parse({});
  EXPECT_EQ(o.address, "127.0.0.1");
  EXPECT_EQ(o.port, 8080);
  EXPECT_EQ(o.threads, 4u);
  EXPECT_FALSE(o.allowAnonymous);
  EXPECT_EQ(o.maxBody, 33554432u);
  EXPECT_FALSE(o.sysroot);
  EXPECT_FALSE(o.portFile);
  ASSERT_EQ(o.services.size(), 1u);
  EXPECT_EQ(o.services[0].name, "SysAdmin");
  EXPECT_EQ(o.services[0].path, "/b/lib/libws_sysadmin.so");
}

TEST(HostOptions, EveryOptionInBothSpellings) {
  HostOptions o = Parse({"--listen", "0.0.0.0:0", "--sysroot=/r", "--service", "A=/a.so",
                         "--service=B=/b.so", "--threads", "8", "--allow-anonymous",
                         "--max-body=100", "--port-file", "/p"});
  EXPECT_EQ(o.address, "0.0.0.0");
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(*o.sysroot, "/r");
  ASSERT_EQ(o.services.size(), 2u) << "explicit services replace the default";
  EXPECT_EQ(o.services[1].name, "B");
  EXPECT_EQ(o.services[1].path, "/b.so");
  EXPECT_EQ(o.threads, 8u);
  EXPECT_TRUE(o.allowAnonymous);
  EXPECT_EQ(o.maxBody, 100u);
  EXPECT_EQ(*o.portFile, "/p");

  HostOptions v6 = Parse({"--listen", "[::1]:65535"});
  EXPECT_EQ(v6.address, "::1");
  EXPECT_EQ(v6.port, 65535);
  EXPECT_EQ(Parse({"--listen", "localhost:81"}).address, "127.0.0.1");
}

TEST(HostOptions, BadCommandLines) {
  // One command line per row. Port 65536 and 257 threads sit one past their limits. The 20 nines
  // pass the length check of ParseUnsigned and fail at the last digit, where v is already above
  // (UINT64_MAX - 9) / 10.
  std::vector<std::vector<const char*>> cases = {
      {"--listen"},
      {"--listen", "127.0.0.1"},
      {"--listen", "127.0.0.1:65536"},
      {"--listen", "127.0.0.1:-1"},
      {"--listen", "example.org:80"},
      {"--listen", "[::1:80"},
      {"--service", "NoPath"},
      {"--service", "=x.so"},
      {"--service", "a/b=x.so"},
      {"--service", "A=x.so", "--service", "A=y.so"},
      {"--threads", "0"},
      {"--threads", "257"},
      {"--threads", "4x"},
      {"--max-body", "-1"},
      {"--max-body", "99999999999999999999"},
      {"--allow-anonymous=yes"},
      {"--bogus"},
      {"stray"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const char* a : args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    EXPECT_THROW(Parse(args), UsageError);
  }
}

TEST(HostOptions, AuthCacheSeconds) {
  EXPECT_EQ(Parse({}).authCacheSeconds, 60u);
  EXPECT_EQ(Parse({"--auth-cache-seconds", "0"}).authCacheSeconds, 0u) << "0 turns it off";
  EXPECT_EQ(Parse({"--auth-cache-seconds=86400"}).authCacheSeconds, 86400u);
  // 86401 is one past the limit. The empty text arrives as an argument of its own, which counts as
  // a value but not as a number.
  for (const char* bad : {"86401", "-1", "1m", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(Parse({"--auth-cache-seconds", bad}), UsageError);
  }
}

}  // namespace
}  // namespace ws::platform::runtime
