#include "platform/host/RequestScreen.h"

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

TEST(RequestScreen, Framing) {
  struct Case {
    const char* why;
    HeadFraming head;
    int status;  // 0: accepted
  } cases[] = {
      {"plain GET", {"HTTP/1.1", {}, {}, {"h"}, {}}, 0},
      {"body by length", {"HTTP/1.1", {"12"}, {}, {"h"}, {}}, 0},
      {"chunked, any case", {"HTTP/1.1", {}, {"Chunked"}, {"h"}, {}}, 0},
      {"HTTP/1.0 without Host", {"HTTP/1.0", {}, {}, {}, {}}, 0},
      {"both framings", {"HTTP/1.1", {"5"}, {"chunked"}, {"h"}, {}}, 400},
      {"two lengths, same value", {"HTTP/1.1", {"3", "3"}, {}, {"h"}, {}}, 400},
      {"two lengths", {"HTTP/1.1", {"3", "5"}, {}, {"h"}, {}}, 400},
      {"length with a sign", {"HTTP/1.1", {"+3"}, {}, {"h"}, {}}, 400},
      {"length list", {"HTTP/1.1", {"3, 3"}, {}, {"h"}, {}}, 400},
      {"empty length", {"HTTP/1.1", {""}, {}, {"h"}, {}}, 400},
      {"20 digits", {"HTTP/1.1", {"00000000000000000001"}, {}, {"h"}, {}}, 400},
      {"two transfer codings", {"HTTP/1.1", {}, {"chunked", "chunked"}, {"h"}, {}}, 400},
      {"coding other than chunked", {"HTTP/1.1", {}, {"gzip, chunked"}, {"h"}, {}}, 501},
      {"HTTP/1.1 without Host", {"HTTP/1.1", {}, {}, {}, {}}, 400},
      {"two Host headers", {"HTTP/1.1", {}, {}, {"a", "b"}, {}}, 400},
      {"one Authorization", {"HTTP/1.1", {}, {}, {"h"}, {"Basic eA=="}}, 0},
      {"two Authorization headers", {"HTTP/1.1", {}, {}, {"h"}, {"Basic eA==", "Basic eQ=="}}, 400},
      {"two Authorization headers, same value", {"HTTP/1.1", {}, {}, {"h"}, {"a", "a"}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::optional<FramingRefusal> refusal = CheckFraming(c.head);
    EXPECT_EQ(refusal ? refusal->status : 0, c.status);
    if (refusal) {
      EXPECT_FALSE(refusal->reason.empty());
    }
  }
}

TEST(RequestScreen, CanonicalOrigins) {
  struct Case {
    const char* text;
    const char* canonical;  // null: not an origin
  } cases[] = {
      {"http://Console.Example", "http://console.example:80"},
      {"https://console.example", "https://console.example:443"},
      {"HTTPS://a:8443", "https://a:8443"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://a:080", "http://a:80"},
      {"null", nullptr},
      {"ftp://a", nullptr},
      {"http://", nullptr},
      {"http://a:99999", nullptr},
      {"http://a:1x", nullptr},
      {"http://a/path", nullptr},
      {"http://user@a", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::string> got = CanonicalOrigin(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(got) << *got;
    } else {
      EXPECT_EQ(got.value_or("(none)"), c.canonical);
    }
  }
}

TEST(RequestScreen, CanonicalHosts) {
  struct Case {
    const char* text;
    const char* canonical;  // null: refused
  } cases[] = {
      {"Controller.Example", "controller.example"},
      {"localhost", "localhost"},
      {"127.0.0.1", "127.0.0.1"},
      {"::1", "[::1]"},
      {"[0:0::1]", "[::1]"},
      {"[FE80::A]", "[fe80::a]"},
      {"[::ffff:127.0.0.1]", "[::ffff:127.0.0.1]"},
      {"under_score", "under_score"},
      {"", nullptr},
      {"name:8080", nullptr},
      {"[127.0.0.1]", nullptr},
      {"evil.example/x", nullptr},
      {"a b", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<std::string> got = CanonicalHost(c.text);
    EXPECT_EQ(got.value_or("(none)"), c.canonical != nullptr ? c.canonical : "(none)");
  }
}

TEST(RequestScreen, AllowedHosts) {
  const std::vector<std::string> hosts = {"controller.example", "127.0.0.1", "[::1]", "localhost"};
  struct Case {
    const char* why;
    const char* header;
    bool allowed;
  } cases[] = {
      {"the address", "127.0.0.1:8080", true},
      {"the address without port", "127.0.0.1", true},
      {"localhost in other case", "LocalHost:8080", true},
      {"an admitted name", "controller.example", true},
      {"IPv6 in another spelling", "[0::1]:8080", true},
      {"a rebound name", "evil.example:8080", false},
      {"a name that ends like an admitted one", "xcontroller.example", false},
      {"a name that starts like an admitted one", "controller.example.evil", false},
      {"another address", "127.0.0.2:8080", false},
      {"malformed", "127.0.0.1:80:80", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(IsAllowedHost(c.header, hosts), c.allowed);
  }
}

// The port of an origin or a Host header is at most 65535, whatever its
// number of digits.
TEST(RequestScreen, PortsEndAt65535) {
  EXPECT_EQ(CanonicalOrigin("http://a:65535").value_or("(none)"), "http://a:65535");
  EXPECT_EQ(CanonicalOrigin("https://a:0065535").value_or("(none)"), "(none)") << "seven digits";
  for (const char* text : {"http://a:65536", "http://a:65540", "http://a:", "http://[::1]:65536"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(CanonicalOrigin(text));
  }
  EXPECT_EQ(OwnOrigins("http", "a:65535", "b", {"a"}), std::vector<std::string>{"http://a:65535"});
  EXPECT_TRUE(OwnOrigins("http", "a:65536", "b", {"a"}).empty());
}

TEST(RequestScreen, CrossSite) {
  const std::vector<std::string> own =
      OwnOrigins("http", "127.0.0.1:8080", "127.0.0.1:8080", {"127.0.0.1", "localhost"});
  ASSERT_EQ(own, (std::vector<std::string>{"http://127.0.0.1:8080", "http://localhost:8080"}));
  const std::vector<std::string> allowed = {"https://console.example:443"};
  struct Case {
    const char* why;
    const char* site;
    const char* origin;
    bool crossSite;
  } cases[] = {
      {"curl: no headers", nullptr, nullptr, false},
      {"same origin", "same-origin", "http://127.0.0.1:8080", false},
      {"typed into the address bar", "none", nullptr, false},
      {"other site by fetch metadata", "cross-site", nullptr, true},
      {"same site, other origin", "same-site", nullptr, true},
      {"fetch metadata wins over a matching Origin", "cross-site", "http://127.0.0.1:8080", true},
      {"foreign Origin", nullptr, "http://evil.example", true},
      {"other port", nullptr, "http://127.0.0.1:8081", true},
      {"another name of the server", nullptr, "http://LocalHost:8080", false},
      {"a name the server does not answer to", nullptr, "http://evil.example:8080", true},
      {"other scheme", nullptr, "https://127.0.0.1:8080", true},
      {"opaque origin", nullptr, "null", true},
      {"allowed console", "cross-site", "https://console.example", false},
      {"not the allowed console", "cross-site", "https://console.example:444", true},
      {"allowed console without fetch metadata", nullptr, "https://Console.example", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(IsCrossSite(c.site, c.origin, own, allowed), c.crossSite);
  }
  EXPECT_EQ(OwnOrigins("https", nullptr, "10.0.0.1:443", {"10.0.0.1"}),
            std::vector<std::string>{"https://10.0.0.1:443"});
  EXPECT_EQ(OwnOrigins("http", "Host.Example", "x:1", {"host.example"}),
            std::vector<std::string>{"http://host.example:80"});
  EXPECT_TRUE(OwnOrigins("http", "a:b", "x:1", {"a"}).empty());
}

}  // namespace
}  // namespace ws::platform::runtime
