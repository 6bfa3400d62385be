/*
 * Checks the limits and counts of ConnectionLimiter and the choice made by ChooseEviction. No
 * connection is opened: At turns text into a ClientAddress, and the tests pass those to Admit and
 * Release directly. Small limits let each test reach the edge within a few calls.
 */
#include "platform/host/ConnectionLimiter.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

using Verdict = ConnectionLimiter::Verdict;

// An IPv4 or IPv6 address from its text.
ClientAddress At(const std::string& text) {
  // Both pointers view the same zeroed storage. From gets no length, so the family set below has
  // to tell which layout was filled.
  sockaddr_storage storage{};
  auto* a4 = reinterpret_cast<sockaddr_in*>(&storage);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (inet_pton(AF_INET, text.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
  } else {
    EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &a6->sin6_addr), 1) << text;
    a6->sin6_family = AF_INET6;
  }
  return ClientAddress::From(reinterpret_cast<const sockaddr*>(&storage));
}

// The addresses end in 10 to 25, so those ending in 10 to 17 are admitted. The limit of 32 per
// address never matters here.
TEST(ConnectionLimiterTest, ManyAddressesEachUnderItsLimitStopAtTheTotal) {
  ConnectionLimiter limiter(8, 32);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    const ClientAddress from = At("127.0.0." + std::to_string(10 + i));
    EXPECT_EQ(limiter.Admit(from), i < 8 ? Verdict::kAdmitted : Verdict::kTotalLimit);
  }
  EXPECT_EQ(limiter.Open(), 8u);
  // This address was tried at i = 10, after the total was reached, so it must have no count.
  EXPECT_EQ(limiter.OpenFrom(At("127.0.0.20")), 0u) << "a refusal counts nothing";
  limiter.Release(At("127.0.0.10"));
  EXPECT_EQ(limiter.Admit(At("127.0.0.99")), Verdict::kAdmitted) << "a closed one frees its slot";
  EXPECT_EQ(limiter.Admit(At("127.0.0.98")), Verdict::kTotalLimit);
}

TEST(ConnectionLimiterTest, RoomBeingMadeAdmitsBeyondTheTotalByThatMuchOnly) {
  ConnectionLimiter limiter(2, 1);
  EXPECT_EQ(limiter.Admit(At("127.0.0.10")), Verdict::kAdmitted);
  EXPECT_EQ(limiter.Admit(At("127.0.0.11")), Verdict::kAdmitted);
  // Two are open and the limit is 2 + 1 for this call, so the third gets in; the next call finds 3
  // open and is refused.
  EXPECT_EQ(limiter.Admit(At("127.0.0.12"), 1), Verdict::kAdmitted);
  EXPECT_EQ(limiter.Admit(At("127.0.0.13"), 1), Verdict::kTotalLimit);
  // 3 is below 2 + 5, so the total lets it pass and the refusal comes from the one connection this
  // address already holds.
  EXPECT_EQ(limiter.Admit(At("127.0.0.10"), 5), Verdict::kAddressLimit)
      << "the per-address limit is not raised";
  EXPECT_EQ(limiter.Open(), 3u);
}

// The waiting connections of a are at indexes 0, 2 and 4 with times 5, 3 and 4, so index 2 is the
// candidate whenever one may be taken. Only the newcomer's own count then decides.
TEST(ChooseEvictionTest, FewConnectionsTakeThePlaceOfTheBiggestHolder) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point t0 = Clock::now();
  const auto at = [t0](int s) { return t0 + std::chrono::seconds(s); };
  const ClientAddress a = At("127.0.0.10"), b = At("127.0.0.11"), c = At("127.0.0.12");
  const ClientAddress fresh = At("127.0.0.99");
  // a holds 3, b 2, c 1; b's connection has waited longest.
  const std::vector<WaitingConnection> waiting = {{a, at(5)}, {b, at(0)}, {a, at(3)},
                                                  {c, at(1)}, {a, at(4)}, {b, at(2)}};
  const ConnectionLimiter::Counts counts = {{a, 3}, {b, 2}, {c, 1}};
  struct Case {
    const char* what;
    ClientAddress newcomer;
    std::optional<std::size_t> chosen;
  };
  const Case cases[] = {
      {"an address without connections takes a's longest waiting", fresh, 2},
      {"c (1) takes one of a (3)", c, 2},
      {"b (2) may not take one of a (3): it would then hold as many", b, std::nullopt},
      {"a itself takes nobody's place", a, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(ChooseEviction(waiting, counts, k.newcomer), k.chosen);
  }
  // Without waiting connections there is nothing to choose, even for a newcomer that holds none.
  EXPECT_EQ(ChooseEviction({}, counts, fresh), std::nullopt) << "nobody waiting";
  // The holder's 1 is not above 0 + 1, so this passes only through the rule for newcomers without
  // connections.
  EXPECT_EQ(ChooseEviction({{c, at(0)}}, {{c, 1}}, fresh), 0u)
      << "one connection an address: a newcomer without any still gets in";
}

// The total of 100 is far away, so the refusal comes from the address limit. Another address is
// still admitted, which makes 3 + 1 = 4 open.
TEST(ConnectionLimiterTest, OneAddressStopsAtItsOwnLimit) {
  ConnectionLimiter limiter(100, 3);
  const ClientAddress one = At("127.0.0.2");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(limiter.Admit(one), Verdict::kAdmitted);
  EXPECT_EQ(limiter.Admit(one), Verdict::kAddressLimit);
  EXPECT_EQ(limiter.Admit(At("127.0.0.3")), Verdict::kAdmitted);
  EXPECT_EQ(limiter.Open(), 4u);
  limiter.Release(one);
  EXPECT_EQ(limiter.OpenFrom(one), 2u);
  EXPECT_EQ(limiter.Admit(one), Verdict::kAdmitted);
}

// The first two addresses share their first four groups, 2001:db8:1:2, and use up the limit of 2.
// The third is refused for the same reason, while 2001:db8:1:3 starts a count of its own.
TEST(ConnectionLimiterTest, AnIpv6Slash64IsOneAddress) {
  ConnectionLimiter limiter(100, 2);
  EXPECT_EQ(limiter.Admit(At("2001:db8:1:2::1")), Verdict::kAdmitted);
  EXPECT_EQ(limiter.Admit(At("2001:db8:1:2:ffff::9")), Verdict::kAdmitted);
  EXPECT_EQ(limiter.Admit(At("2001:db8:1:2:1234::5")), Verdict::kAddressLimit);
  EXPECT_EQ(limiter.Admit(At("2001:db8:1:3::1")), Verdict::kAdmitted);
  EXPECT_EQ(limiter.Admit(At("::ffff:127.0.0.2")), Verdict::kAdmitted);
  EXPECT_EQ(limiter.OpenFrom(At("127.0.0.2")), 1u) << "IPv4-mapped counts as IPv4";
}

// Releases once before any admission and once too often after it. Had the total wrapped below 0 to
// a huge number, the following Admit would be refused; instead exactly two more fit under the
// limit of 2.
TEST(ConnectionLimiterTest, ReleasesWithoutAdmissionNeverWrapTheCounts) {
  ConnectionLimiter limiter(2, 2);
  const ClientAddress one = At("127.0.0.2");
  limiter.Release(one);
  EXPECT_EQ(limiter.Admit(one), Verdict::kAdmitted);
  limiter.Release(one);
  limiter.Release(one);
  EXPECT_EQ(limiter.Open(), 0u);
  EXPECT_EQ(limiter.OpenFrom(one), 0u);
  EXPECT_EQ(limiter.Admit(one), Verdict::kAdmitted);
  EXPECT_EQ(limiter.Admit(At("127.0.0.3")), Verdict::kAdmitted);
  EXPECT_EQ(limiter.Admit(At("127.0.0.4")), Verdict::kTotalLimit);
}

}  // namespace
}  // namespace ws::platform::runtime
