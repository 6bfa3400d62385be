/*
 * Runs argument lists through ParseHostOptions and checks either the resulting fields or that
 * UsageError is thrown. The cases go from the defaults and both ways of writing a value to limits,
 * malformed input and the rule for plain HTTP, with the loopback test also checked on its own.
 * Nothing is opened, so the file names in the arguments need not exist.
 */
#include "platform/host/HostOptions.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

// Puts a program name in front, because parsing starts at argv[1]. The list is taken by value, so
// the caller's copy stays as it was, but the strings are only pointed to and must outlive the
// call. The console directory is left at its empty default.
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
  EXPECT_EQ(o.maxConnections, 1024u);
  EXPECT_EQ(o.maxConnectionsPerAddress, 32u);
  EXPECT_EQ(o.headerTimeoutSeconds, 10u);
  EXPECT_EQ(o.bodyTimeoutSeconds, 60u);
  EXPECT_EQ(o.bodyMinRate, 1024u);
  EXPECT_EQ(o.maxBodyTotal, 268435456u);
  EXPECT_TRUE(o.allowedOrigins.empty());
  EXPECT_TRUE(o.allowedHosts.empty());
  EXPECT_FALSE(o.tlsCert);
  EXPECT_FALSE(o.allowPlainHttp);
  EXPECT_EQ(o.authCacheSeconds, 60u);
  ASSERT_EQ(o.services.size(), 1u);
  EXPECT_EQ(o.services[0].name, "SysAdmin");
  EXPECT_EQ(o.services[0].path, "/b/lib/libws_sysadmin.so");
}

TEST(HostOptions, EveryOptionInBothSpellings) {
  HostOptions o = Parse({"--listen", "0.0.0.0:0", "--sysroot=/r", "--service", "A=/a.so",
                         "--service=B=/b.so", "--threads", "8", "--allow-anonymous",
                         "--max-body=100", "--port-file", "/p", "--allow-plain-http"});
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

  // A second line for the remaining options, mostly at the lowest value they accept.
  // --allow-plain-http together with a certificate is no conflict.
  HostOptions n =
      Parse({"--max-connections", "10", "--max-connections-per-address=2", "--header-timeout", "1",
             "--max-body-total", "0", "--allow-origin", "https://console.example:8443",
             "--allow-origin=http://[::1]:80", "--tls-cert", "/c.pem", "--tls-key=/k.pem",
             "--allow-plain-http", "--auth-cache-seconds", "0", "--allow-host",
             "Controller.Example", "--allow-host=::1"});
  EXPECT_EQ(n.maxConnections, 10u);
  EXPECT_EQ(n.maxConnectionsPerAddress, 2u);
  EXPECT_EQ(n.headerTimeoutSeconds, 1u);
  HostOptions body = Parse({"--body-timeout", "3600", "--body-min-rate=0"});
  EXPECT_EQ(body.bodyTimeoutSeconds, 3600u);
  EXPECT_EQ(body.bodyMinRate, 0u) << "0 turns the minimum off";
  EXPECT_EQ(n.maxBodyTotal, 0u);
  EXPECT_EQ(n.allowedOrigins,
            (std::vector<std::string>{"https://console.example:8443", "http://[::1]:80"}));
  // The capitals survive: host names are stored as given, not in canonical form.
  EXPECT_EQ(n.allowedHosts, (std::vector<std::string>{"Controller.Example", "::1"}));
  EXPECT_EQ(*n.tlsCert, "/c.pem");
  EXPECT_EQ(*n.tlsKey, "/k.pem");
  EXPECT_TRUE(n.allowPlainHttp);
  EXPECT_EQ(n.authCacheSeconds, 0u) << "0 turns the cache off";
  EXPECT_EQ(Parse({"--auth-cache-seconds=86400"}).authCacheSeconds, 86400u);

  // The brackets are dropped from the stored address, and 65535 is the highest port accepted.
  HostOptions v6 = Parse({"--listen", "[::1]:65535"});
  EXPECT_EQ(v6.address, "::1");
  EXPECT_EQ(v6.port, 65535);
  // The name is stored as its numeric address, so later code sees only numeric text.
  EXPECT_EQ(Parse({"--listen", "localhost:81"}).address, "127.0.0.1");
}

// The largest body one string can hold, and no more: 2^31 and 2^32 are
// refused on a 32-bit target and taken on a 64-bit one.
TEST(HostOptions, MaxBodyIsWhatOneStringHolds) {
  const std::uint64_t most = std::string().max_size();
  // Kept in a named string because Parse is handed its c_str(), which has to stay valid during the
  // call.
  const std::string text = std::to_string(most);
  EXPECT_EQ(Parse({"--max-body", text.c_str()}).maxBody, most);
  const std::string over = std::to_string(most + 1);
  EXPECT_THROW(Parse({"--max-body", over.c_str()}), UsageError);
  for (const char* size : {"2147483648", "4294967296"}) {
    SCOPED_TRACE(size);
    // The expected outcome is chosen by the limit found at run time, so the same test fits both
    // kinds of target.
    if (most >= UINT64_C(4294967296)) {
      EXPECT_EQ(Parse({"--max-body", size}).maxBody, std::stoull(size));
    } else {
      EXPECT_THROW(Parse({"--max-body", size}), UsageError);
    }
  }
}

TEST(HostOptions, BadCommandLines) {
  // Each line breaks one rule. Several sit just outside a range: port 65536, 257 threads, 3601
  // seconds, 86401 seconds. The twenty nines pass the length check in ParseUnsigned and are
  // stopped by its overflow check. "[::1:80" lacks the closing bracket, "4x", "1k" and "1m" show
  // that units are not understood, and a certificate or key alone fails only after the loop.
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
      {"--max-connections", "0"},
      {"--max-connections-per-address", "x"},
      {"--header-timeout", "0"},
      {"--header-timeout", "3601"},
      {"--body-timeout", "0"},
      {"--body-timeout", "3601"},
      {"--body-min-rate", "1073741825"},
      {"--body-min-rate", "1k"},
      {"--allow-origin", "evil.example"},
      {"--allow-origin", "ftp://a"},
      {"--allow-origin", "https://a/path"},
      {"--allow-origin", "https://"},
      {"--allow-host"},
      {"--allow-host", ""},
      {"--allow-host", "controller.example:8443"},
      {"--allow-host", "http://controller.example"},
      {"--allow-host", "a b"},
      {"--tls-cert", "/c.pem"},
      {"--tls-key", "/k.pem"},
      {"--allow-plain-http=1"},
      {"--auth-cache-seconds", "86401"},
      {"--auth-cache-seconds", "-1"},
      {"--auth-cache-seconds", "1m"},
      {"--auth-cache-seconds", ""},
      {"--bogus"},
      {"stray"},
  };
  for (const auto& args : cases) {
    std::string joined;
    // The joined arguments go into the trace, since a failure would otherwise not tell which case
    // it came from.
    for (const char* a : args) joined += std::string(a) + " ";
    SCOPED_TRACE(joined);
    EXPECT_THROW(Parse(args), UsageError);
  }
}

TEST(HostOptions, PlainHttpOnlyOnLoopbackUnlessAllowed) {
  struct Case {
    std::vector<const char*> args;
    bool accepted;
  } cases[] = {
      {{"--listen", "127.0.0.2:80"}, true},
      {{"--listen", "[::1]:80"}, true},
      {{"--listen", "0.0.0.0:80"}, false},
      {{"--listen", "[::]:80"}, false},
      {{"--listen", "10.1.2.3:80", "--allow-plain-http"}, true},
      {{"--listen", "0.0.0.0:443", "--tls-cert", "/c", "--tls-key", "/k"}, true},
      {{"--listen", "0.0.0.0:80", "--help"}, true},
  };
  for (const Case& c : cases) {
    // args[1] is the address in each case, because the lists all begin with --listen.
    SCOPED_TRACE(c.args[1]);
    if (c.accepted) {
      EXPECT_NO_THROW(Parse(c.args));
    } else {
      EXPECT_THROW(Parse(c.args), UsageError);
    }
  }
}

TEST(HostOptions, LoopbackAddresses) {
  struct Case {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},       {"127.255.0.9", true}, {"::1", true}, {"::ffff:127.0.0.2", true},
      {"0.0.0.0", false},        {"10.0.0.1", false},   {"::", false}, {"128.0.0.1", false},
      {"::ffff:10.0.0.1", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(IsLoopbackAddress(c.address), c.loopback);
  }
}

}  // namespace
}  // namespace ws::platform::runtime
