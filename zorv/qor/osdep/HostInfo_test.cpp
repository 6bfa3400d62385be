#include "zorv/qor/osdep/HostInfo.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/Scoped.h"
#include "testing/TempDir.h"
#include "zorv/qor/osdep/AdapterTable.h"
#include "zorv/qor/osdep/FindFiles.h"
#include "zorv/qor/osdep/Sleep.h"

namespace zorv::qor::osdep {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

std::string Text(const WideString& s) { return NarrowString(s).CStr(); }
std::vector<std::string> Texts(const Vector<WideString>& list) {
  std::vector<std::string> texts;
  for (const WideString& s : list) texts.push_back(Text(s));
  return texts;
}
IPAddress Ip(const char* text) { return IPAddress::Parse(NarrowString(text)); }

TEST(AdapterTable, RowsInNameOrderAndDistinctMacs) {
  AdapterTable table;
  table.AddAddress(NarrowString("eth1"), Ip("10.0.0.2"));
  table.SetMacAddress(NarrowString("eth1"), WideString(L"00:0c:29:aa:bb:02"));
  table.AddAddress(NarrowString("eth1"), Ip("10.0.0.3"));
  table.SetMacAddress(NarrowString("eth0"), WideString(L"00:0c:29:aa:bb:01"));
  table.AddAddress(NarrowString("lo"), Ip("127.0.0.1"));
  table.SetMacAddress(NarrowString("lo"), WideString(kNoMacAddress));
  table.AddAddress(NarrowString("tun0"), Ip("10.8.0.1"));  // never got a MAC
  // Letter case of names is ignored for both order and identity.
  table.SetMacAddress(NarrowString("ETH2"), WideString(L"00:0C:29:AA:BB:01"));
  table.AddAddress(NarrowString("eth2"), Ip("fe80::1"));

  Vector<WideString> macs;
  Vector<IPAddress> addresses;
  table.AppendRows(macs, addresses);
  EXPECT_EQ(Texts(macs), (std::vector<std::string>{"00:0c:29:aa:bb:01", "00:0c:29:aa:bb:02",
                                                   "00:0c:29:aa:bb:02", "00:0C:29:AA:BB:01"}));
  ASSERT_EQ(addresses.Size(), 4u);
  EXPECT_EQ(addresses[0], IPAddress());  // eth0 has no address
  EXPECT_EQ(addresses[1], Ip("10.0.0.2"));
  EXPECT_EQ(addresses[2], Ip("10.0.0.3"));
  EXPECT_EQ(addresses[3], Ip("fe80::1"));

  macs.PushBack(WideString(kNoMacAddress));
  EXPECT_EQ(Texts(DistinctMacAddresses(macs)),
            (std::vector<std::string>{"00:0c:29:aa:bb:01", "00:0c:29:aa:bb:02"}));
}

TEST(AdapterTable, FormatMacAddressIsLowerCase) {
  const uint8_t bytes[6] = {0x00, 0x0C, 0x29, 0xAA, 0xBB, 0xFF};
  EXPECT_EQ(Text(FormatMacAddress(bytes)), "00:0c:29:aa:bb:ff");
}

class HostInfoTest : public ::testing::Test {
 protected:
  HostInfoTest() : sysroot_("ZORVSYSROOT", root_.Path()) {}
  void WriteLumen(const std::string& content) { root_.Write("etc/pellar/lumen.ini", content); }
  TempDir root_;
  ScopedEnv sysroot_;
};

TEST_F(HostInfoTest, CachePeriodComesFromLumenIni) {
  struct Case {
    const char* why;
    std::optional<std::string> lumen;
    int64_t seconds;
  } cases[] = {
      {"no file", std::nullopt, 10},
      {"zero is allowed", "[Shared]\nLocalAdapterCacheTimeoutSeconds = 0\n", 0},
      {"a number", "[Other]\nx=1\n[Shared]\nLocalAdapterCacheTimeoutSeconds=300\n", 300},
      {"bad value", "[Shared]\nLocalAdapterCacheTimeoutSeconds=ten\n", 10},
      {"negative value", "[Shared]\nLocalAdapterCacheTimeoutSeconds=-5\n", 10},
      {"other section", "[Local]\nLocalAdapterCacheTimeoutSeconds=3\n", 10},
      {"missing key", "[Shared]\nSomething=3\n", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::remove((root_ / "etc/pellar/lumen.ini").c_str());
    if (c.lumen) WriteLumen(*c.lumen);
    for (bool enabled : {false, true}) {
      HostInfo info(enabled);
      EXPECT_EQ(info.CachePeriod().High(), c.seconds);
      EXPECT_EQ(info.CachePeriod().Low(), 0u);
    }
  }
}

TEST_F(HostInfoTest, DisabledNeverReadsTheAdapters) {
  HostInfo info(false);
  EXPECT_TRUE(GetMacAddresses(info).IsEmpty());
  EXPECT_TRUE(info.LastRefresh().IsNoTime());
  EXPECT_TRUE(info.Addresses().IsEmpty());
  EXPECT_TRUE(info.HostNames().IsEmpty());
}

// The MAC addresses the kernel shows for this machine's adapters with a
// hardware address, loopback excluded.
std::set<std::string> KernelMacAddresses() {
  std::set<std::string> macs;
  for (const WideString& dir : FindFiles(WideString(L"/sys/class/net/*"))) {
    std::ifstream in(Text(dir) + "/address");
    std::string mac;
    std::getline(in, mac);
    if (mac.size() == 17 && mac != "00:00:00:00:00:00") macs.insert(mac);
  }
  return macs;
}

TEST_F(HostInfoTest, ThisMachinesAdapters) {
  HostInfo info(true);
  const Vector<WideString> macs = GetMacAddresses(info);
  std::set<std::string> seen;
  for (const WideString& mac : macs) {
    const std::string text = Text(mac);
    SCOPED_TRACE(text);
    ASSERT_EQ(text.size(), 17u);
    for (size_t i = 0; i < text.size(); ++i) {
      if (i % 3 == 2) {
        EXPECT_EQ(text[i], ':');
      } else {
        EXPECT_TRUE((text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f'));
      }
    }
    EXPECT_NE(text, "00:00:00:00:00:00");
    EXPECT_TRUE(seen.insert(text).second) << "listed twice";
  }
  EXPECT_EQ(seen, KernelMacAddresses());

  // Parallel lists ending in the two loopback rows.
  ASSERT_EQ(info.Addresses().Size(), info.MacList().Size());
  ASSERT_GE(info.Addresses().Size(), 2u);
  const uint32_t n = info.Addresses().Size();
  EXPECT_EQ(info.Addresses()[n - 2], Ip("127.0.0.1"));
  EXPECT_EQ(info.Addresses()[n - 1], Ip("::1"));
  EXPECT_EQ(Text(info.MacList()[n - 1]), "00:00:00:00:00:00");
  for (uint32_t i = 0; i + 2 < n; ++i) EXPECT_FALSE(info.Addresses()[i].IsLoopback());

  const std::vector<std::string> names = Texts(info.HostNames());
  EXPECT_NE(std::find(names.begin(), names.end(), "localhost"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), Text(GetHostName())), names.end());
}

TEST_F(HostInfoTest, AdaptersAreReadOncePerCachePeriod) {
  struct Case {
    const char* why;
    std::optional<std::string> lumen;
    bool rereads;
  } cases[] = {
      {"default period of 10 s", std::nullopt, false},
      {"period 0", "[Shared]\nLocalAdapterCacheTimeoutSeconds=0\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::remove((root_ / "etc/pellar/lumen.ini").c_str());
    if (c.lumen) WriteLumen(*c.lumen);
    HostInfo info(true);
    EXPECT_TRUE(info.LastRefresh().IsNoTime());
    const auto start = std::chrono::steady_clock::now();
    const Vector<WideString> first = GetMacAddresses(info);
    const Timestamp firstRefresh = info.LastRefresh();
    EXPECT_FALSE(firstRefresh.IsNoTime());
    SleepMilliseconds(5);  // the clock moves on, so a period of 0 is over
    const Vector<WideString> second = GetMacAddresses(info);
    // A loaded machine may stall the test past the default period; only
    // then may the second call read the adapters again.
    const bool periodOver = std::chrono::steady_clock::now() - start > std::chrono::seconds(10);
    if (c.rereads || !periodOver) {
      EXPECT_EQ(info.LastRefresh() != firstRefresh, c.rereads);
    }
    EXPECT_EQ(Texts(first), Texts(second));
  }
}

TEST(GetHostInfo, OneInstanceWhateverTheFlag) {
  HostInfo& first = GetHostInfo(true);
  HostInfo& second = GetHostInfo(false);
  EXPECT_EQ(&first, &second);
  EXPECT_TRUE(second.IsEnabled());
}

TEST(GetHostName, MatchesGethostname) {
  char name[256] = {};
  ASSERT_EQ(gethostname(name, sizeof name), 0);
  EXPECT_EQ(Text(GetHostName()), name);
}

}  // namespace
}  // namespace zorv::qor::osdep
