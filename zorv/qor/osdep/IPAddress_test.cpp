#include "zorv/qor/osdep/IPAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/HostLookup.h"

namespace zorv::qor::osdep {
namespace {

std::vector<int> BytesOf(const IPAddress& address) {
  const size_t size = address.GetFamily() == IPAddress::FamilyIPv4 ? 4 : 16;
  return std::vector<int>(address.Bytes(), address.Bytes() + size);
}

TEST(IPAddress, TryParseAcceptsAddressesAndRejectsTheRest) {
  struct Case {
    const char* text;
    bool ok;
    const char* canonical;  // ToString of the result (when ok)
  } cases[] = {
      {"", true, ""},
      {"127.0.0.1", true, "127.0.0.1"},
      {"0.0.0.0", true, "0.0.0.0"},
      {"255.255.255.255", true, "255.255.255.255"},
      {"010.1.1.1", true, "10.1.1.1"},
      {"256.1.1.1", false, ""},
      {"1.2.3", false, ""},
      {"1.2.3.4.5", false, ""},
      {"1..3.4", false, ""},
      {"1.2.3.4 ", false, ""},
      {"-1.2.3.4", false, ""},
      {"+1.2.3.4", false, ""},
      {"::1", true, "::1"},
      {"::", true, "::"},
      {"1::", true, "1::"},
      {"fe80::1", true, "fe80::1"},
      {"2001:DB8:0:0:0:0:0:1", true, "2001:db8::1"},
      {"1:2:3:4:5:6:7:8", true, "1:2:3:4:5:6:7:8"},
      {"::ffff:192.0.2.1", true, "::ffff:192.0.2.1"},
      {"::1:2:3:4:5:6:7", true, "0:1:2:3:4:5:6:7"},
      {"2001:db8:9::9f", true, "2001:db8:9::9f"},
      {"fe80::1%4294967295", true, "fe80::1%4294967295"},
      {"fe80::1%4294967296", false, ""},
      {"1:2", false, ""},
      {"1:2:3", false, ""},
      {"1::2::3", false, ""},
      {":::", false, ""},
      {":1:2:3:4:5:6:7", false, ""},
      {"1:2:3:4:5:6:7:", false, ""},
      {"1:2:3:4:5:6:7:8:9", false, ""},
      {"1:2:3:4::5:6:7:8", false, ""},
      {"12345::", false, ""},
      {"g::1", false, ""},
      {"0x1::", false, ""},
      {"1.2.3.4::", false, ""},
      {"fe80::1%", false, ""},
      {"fe80::1%7", true, "fe80::1%7"},
      {"fe80::1%no-such-interface", false, ""},
      {"localhost", false, ""},
      {"1.2.3.4%lo", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    IPAddress address;
    const bool ok = IPAddress::TryParse(NarrowString(c.text), address);
    EXPECT_EQ(ok, c.ok);
    if (ok) {
      EXPECT_EQ(std::string(address.ToString().CStr()), c.canonical);
    }
    IPAddress wide;
    EXPECT_EQ(IPAddress::TryParse(WideString(c.text), wide), c.ok);
    if (c.ok) {
      EXPECT_NO_THROW(IPAddress::Parse(NarrowString(c.text)));
    } else {
      EXPECT_THROW(IPAddress::Parse(NarrowString(c.text)), exception::InvalidArgument);
    }
  }
}

TEST(IPAddress, ParsedBytesAndScope) {
  const IPAddress v4 = IPAddress::Parse(NarrowString("192.168.1.20"));
  EXPECT_EQ(v4.GetFamily(), IPAddress::FamilyIPv4);
  EXPECT_EQ(BytesOf(v4), (std::vector<int>{192, 168, 1, 20}));
  EXPECT_EQ(v4.ToUInt32(), 0xC0A80114u);

  const IPAddress one = IPAddress::Parse(NarrowString("1::"));
  EXPECT_EQ(BytesOf(one), (std::vector<int>{0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const IPAddress mapped = IPAddress::Parse(NarrowString("::ffff:1.2.3.4"));
  EXPECT_EQ(BytesOf(mapped),
            (std::vector<int>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 1, 2, 3, 4}));

  const IPAddress scoped = IPAddress::Parse(WideString(L"fe80::1%lo"));
  EXPECT_EQ(scoped.ScopeId(), if_nametoindex("lo"));
  EXPECT_NE(scoped.ScopeId(), 0u);
  EXPECT_EQ(IPAddress::Parse(NarrowString("fe80::1%12")).ScopeId(), 12u);
  EXPECT_THROW(IPAddress::Parse(NarrowString("::1")).ToUInt32(), exception::InvalidOperation);
  EXPECT_THROW(IPAddress().ToUInt32(), exception::InvalidOperation);
}

TEST(IPAddress, LoopbackUnspecifiedAndComparison) {
  struct Case {
    const char* text;
    bool loopback;
    bool unspecified;
  } cases[] = {
      {"127.0.0.1", true, false}, {"127.255.0.9", true, false}, {"::1", true, false},
      {"0.0.0.0", false, true},   {"::", false, true},          {"10.0.0.1", false, false},
      {"::2", false, false},      {"", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const IPAddress address = IPAddress::Parse(NarrowString(c.text));
    EXPECT_EQ(address.IsLoopback(), c.loopback);
    EXPECT_EQ(address.IsUnspecified(), c.unspecified);
  }
  EXPECT_EQ(IPAddress(), IPAddress());
  EXPECT_EQ(IPAddress::Parse(NarrowString("fe80::1%1")),
            IPAddress::Parse(NarrowString("fe80::1%2")));
  EXPECT_LT(IPAddress(), IPAddress::Parse(NarrowString("0.0.0.0")));
  EXPECT_LT(IPAddress::Parse(NarrowString("9.9.9.9")), IPAddress::Parse(NarrowString("::")));
  EXPECT_LT(IPAddress::Parse(NarrowString("1.2.3.4")), IPAddress::Parse(NarrowString("1.2.3.5")));
  // 0.0.0.0 and :: have the same (zero) bytes but differ by family.
  EXPECT_NE(IPAddress::Parse(NarrowString("0.0.0.0")), IPAddress::Parse(NarrowString("::")));
}

TEST(IPAddress, FromSocketAddressAndBytes) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  inet_pton(AF_INET, "10.1.2.3", &v4.sin_addr);
  const IPAddress a = IPAddress::FromSocketAddress(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  EXPECT_EQ(std::string(a.ToString().CStr()), "10.1.2.3");
  EXPECT_THROW(IPAddress::FromSocketAddress(reinterpret_cast<sockaddr*>(&v4), 15),
               exception::InvalidArgument);

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fe80::5", &v6.sin6_addr);
  v6.sin6_scope_id = 3;
  const IPAddress b = IPAddress::FromSocketAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
  EXPECT_EQ(b.GetFamily(), IPAddress::FamilyIPv6);
  EXPECT_EQ(b.ScopeId(), 3u);
  EXPECT_THROW(IPAddress::FromSocketAddress(reinterpret_cast<sockaddr*>(&v6), 27),
               exception::InvalidArgument);

  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  EXPECT_EQ(IPAddress::FromSocketAddress(&unspecified, sizeof unspecified).GetFamily(),
            IPAddress::FamilyNone);
  sockaddr unixFamily{};
  unixFamily.sa_family = AF_UNIX;
  EXPECT_THROW(IPAddress::FromSocketAddress(&unixFamily, sizeof unixFamily),
               exception::InvalidArgument);

  const uint8_t bytes[16] = {127, 0, 0, 1};
  EXPECT_TRUE(IPAddress::FromBytes(IPAddress::FamilyIPv4, bytes, 4).IsLoopback());
  EXPECT_EQ(IPAddress::FromBytes(IPAddress::FamilyIPv6, bytes, 16).GetFamily(),
            IPAddress::FamilyIPv6);
  EXPECT_THROW(IPAddress::FromBytes(IPAddress::FamilyIPv4, bytes, 16), exception::InvalidArgument);
  EXPECT_THROW(IPAddress::FromBytes(IPAddress::FamilyIPv6, bytes, 4), exception::InvalidArgument);
  EXPECT_THROW(IPAddress::FromBytes(0, bytes, 0), exception::InvalidArgument);
}

TEST(HostLookup, ResolvesLocalNamesAndReportsFailures) {
  HostLookup numeric(WideString(L"127.0.0.1"), HostLookup::RequestCanonicalName);
  const Vector<IPAddress> addresses = numeric.GetAddresses();
  ASSERT_FALSE(addresses.IsEmpty());
  EXPECT_EQ(addresses[0], IPAddress::Parse(NarrowString("127.0.0.1")));
  EXPECT_FALSE(numeric.GetCanonicalNames().IsEmpty());

  HostLookup localhost(WideString(L"localhost"), HostLookup::AddressFamilyIPv4Only);
  for (const IPAddress& address : localhost.GetAddresses()) {
    EXPECT_EQ(address.GetFamily(), IPAddress::FamilyIPv4);
    EXPECT_TRUE(address.IsLoopback());
  }
  EXPECT_TRUE(localhost.GetCanonicalNames().IsEmpty());  // not requested

  try {
    HostLookup failing(WideString(L"no such host name.invalid"), 0);
    FAIL() << "no exception";
  } catch (const NotResolvedException& e) {
    EXPECT_STREQ(e.what(), "Not able to resolve the network name or address");
    EXPECT_EQ(e.GetErrorCode(), 0xFFFFFFFFu);
  }
}

}  // namespace
}  // namespace zorv::qor::osdep
