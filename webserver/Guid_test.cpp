#include "webserver/Guid.h"

#include <algorithm>
#include <set>
#include <thread>

#include <gtest/gtest.h>

namespace ws::runtime::sysAdmin {
namespace {

std::uint64_t TimestampOf(const Guid& g) {
  std::uint64_t t = 0;
  for (int i = 3; i >= 0; --i) t = (t << 8) | g[i];
  const std::uint64_t mid = static_cast<std::uint64_t>(g[5]) << 8 | g[4];
  const std::uint64_t high = (static_cast<std::uint64_t>(g[7]) << 8 | g[6]) & 0x0FFF;
  return high << 48 | mid << 32 | t;
}

// RFC 4122 section 4.1: fields of a version 1 identifier.
TEST(GuidLayout, FieldsOfAKnownTimestamp) {
  const GuidNode node = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  const Guid g = ComposeGuid(0x0123456789ABCDEFULL & 0x0FFFFFFFFFFFFFFFULL, 0x3ABC, node);
  const Guid expected = {0xEF, 0xCD, 0xAB, 0x89,  // time low, least significant byte first
                         0x67, 0x45,              // time mid
                         0x23, 0x11,              // time high 0x123 with version 1
                         0xBA,                    // clock sequence high 0x3A with variant 10
                         0xBC,                    // clock sequence low
                         0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  EXPECT_EQ(g, expected);
  EXPECT_EQ(FormatGuid(g), L"{89ABCDEF-4567-1123-BABC-001A2B3C4D5E}");
}

TEST(GuidLayout, ClockSequenceKeepsFourteenBits) {
  const Guid g = ComposeGuid(0, 0xFFFF, GuidNode{});
  EXPECT_EQ(g[8], 0xBF) << "bits 14-15 dropped, variant 10 set";
  EXPECT_EQ(g[9], 0xFF);
  EXPECT_EQ(g[7], 0x10);
}

TEST(GuidNode, FromMacAddresses) {
  struct Case {
    const char* reason;
    std::vector<std::string> macs;
    bool random;
    GuidNode node;
  } cases[] = {
      {"first entry",
       {"00:1a:2b:3c:4d:5e", "11:11:11:11:11:11"},
       false,
       {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
      {"zero entries are skipped",
       {"00:00:00:00:00:00", "AA:bb:CC:dd:EE:ff"},
       false,
       {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {"empty list", {}, true, {}},
      {"only zero", {"00:00:00:00:00:00"}, true, {}},
      {"malformed first entry is not skipped",
       {"00-1a-2b-3c-4d-5e", "11:11:11:11:11:11"},
       true,
       {}},
      {"bad hex digit", {"0g:1a:2b:3c:4d:5e"}, true, {}},
      {"too short", {"00:1a:2b:3c:4d:5"}, true, {}},
      {"too long", {"00:1a:2b:3c:4d:5e:"}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const GuidNode node = NodeFromMacAddresses(c.macs);
    if (c.random) {
      EXPECT_EQ(node[0] & 0x80, 0x80) << "random node has the multicast bit set";
    } else {
      EXPECT_EQ(node, c.node);
    }
  }
}

TEST(GuidGenerate, VersionVariantAndIncreasingTime) {
  Guid previous = GenerateGuid();
  for (int i = 0; i < 200; ++i) {
    const Guid next = GenerateGuid();
    EXPECT_EQ(next[7] >> 4, 1) << "version 1";
    EXPECT_EQ(next[8] & 0xC0, 0x80) << "variant 10";
    EXPECT_GT(TimestampOf(next), TimestampOf(previous));
    previous = next;
  }
  // 100-ns ticks since 1582: after 2020-01-01 (0x1EA2...) and before 2100.
  EXPECT_GT(TimestampOf(previous), 0x1EA2C0000000000ULL);
  EXPECT_LT(TimestampOf(previous), 0x243DD56B5A6C000ULL);
}

TEST(GuidGenerate, ThreadsNeverShareATimestamp) {
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::vector<Guid>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&results, t] {
      for (int i = 0; i < kEach; ++i) results[t].push_back(GenerateGuid());
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::uint64_t> stamps;
  for (const auto& list : results) {
    for (const Guid& g : list) stamps.insert(TimestampOf(g));
  }
  EXPECT_EQ(stamps.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(GuidSectionName, Shape) {
  const std::string name = NewHostSectionName();
  ASSERT_EQ(name.size(), 37u);
  EXPECT_EQ(name[0], '_');
  for (std::size_t i = 1; i < name.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      EXPECT_EQ(name[i], '-');
    } else {
      EXPECT_TRUE((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F'));
    }
  }
  EXPECT_NE(NewHostSectionName(), name);
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
