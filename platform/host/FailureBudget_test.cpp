/*
 * Drives the budget with made-up addresses and times, so that drains of seconds or minutes are
 * checked without waiting. The tests first fill a bucket to its exact limit and then look at the
 * next try, since that is where the address's own bucket, the shared bucket, refunds and trust
 * tell apart. As both buckets can refuse a Charge, the number and spread of addresses in a test
 * decide which of them is being tested.
 */
#include "platform/host/FailureBudget.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

using std::chrono::seconds;
using TimePoint = FailureBudget::TimePoint;

// Goes through a sockaddr, so the tests use the same conversion to a key as any caller of From.
ClientAddress V4(const char* text) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, text, &a.sin_addr);
  return ClientAddress::From(reinterpret_cast<sockaddr*>(&a));
}

ClientAddress V6(const char* text) {
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &a.sin6_addr);
  return ClientAddress::From(reinterpret_cast<sockaddr*>(&a));
}

// Ten failures a minute: a burst of ten, then one every six seconds.
class FailureBudgetTest : public ::testing::Test {
 protected:
  // Only the first three limits are given; the others keep their defaults, and the tests below
  // count on them: 20 shared failures per 2 s, and trust for 900 s.
  FailureBudget budget_{FailureBudget::Limits{10, seconds(60), 64}};
  TimePoint t0_{seconds(1000)};
};

TEST_F(FailureBudgetTest, BurstThenOneTryPerDrainedShare) {
  const ClientAddress guesser = V4("127.0.0.2");
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(budget_.RetryAfter(guesser, t0_));
    EXPECT_FALSE(budget_.Charge(guesser, t0_));
  }
  ASSERT_TRUE(budget_.RetryAfter(guesser, t0_));
  // The level is 10 of 10, so one whole failure must drain at 1/6 per second, which takes 6 s.
  EXPECT_EQ(*budget_.RetryAfter(guesser, t0_), seconds(6));
  EXPECT_EQ(*budget_.Charge(guesser, t0_), seconds(6)) << "a refused charge takes nothing";
  EXPECT_EQ(*budget_.RetryAfter(guesser, t0_ + seconds(1)), seconds(5));
  EXPECT_EQ(*budget_.RetryAfter(guesser, t0_ + std::chrono::milliseconds(5500)), seconds(1))
      << "a part of a second left is a whole second to wait";

  const TimePoint later = t0_ + seconds(6);
  EXPECT_FALSE(budget_.Charge(guesser, later)) << "one share drained: one more try";
  // Six seconds drained the level from 10 to 9 and the charge just above filled it again, so the
  // wait is back to 6 s.
  EXPECT_EQ(*budget_.Charge(guesser, later), seconds(6));
  EXPECT_FALSE(budget_.Charge(guesser, t0_ + seconds(6 + 60))) << "all drained after a window";
}

TEST_F(FailureBudgetTest, OtherAddressesKeepTheirBudget) {
  const ClientAddress guesser = V4("127.0.0.2");
  for (int i = 0; i < 10; ++i) budget_.Charge(guesser, t0_);
  ASSERT_TRUE(budget_.RetryAfter(guesser, t0_));

  struct Case {
    const char* why;
    ClientAddress address;
    bool blocked;
  } cases[] = {
      {"another IPv4 address", V4("127.0.0.1"), false},
      {"the same address mapped into IPv6", V6("::ffff:127.0.0.2"), true},
      {"an IPv6 address", V6("2001:db8::1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // RetryAfter changes nothing, so the cases cannot influence each other.
    EXPECT_EQ(budget_.RetryAfter(c.address, t0_).has_value(), c.blocked);
  }
}

TEST_F(FailureBudgetTest, AnIpv6NetworkCountsAsOneAddress) {
  for (int i = 0; i < 10; ++i) {
    std::string address = "2001:db8:0:1::" + std::to_string(i + 1);
    // The ten addresses differ only in their last 64 bits, so all charges land in one bucket and
    // fill it.
    EXPECT_FALSE(budget_.Charge(V6(address.c_str()), t0_));
  }
  EXPECT_TRUE(budget_.RetryAfter(V6("2001:db8:0:1:ffff::9"), t0_)) << "same /64";
  EXPECT_FALSE(budget_.RetryAfter(V6("2001:db8:0:2::1"), t0_)) << "next /64";
}

TEST_F(FailureBudgetTest, RefundGivesBackARightPassword) {
  const ClientAddress client = V4("10.0.0.1");
  // A hundred rounds exceed both the address's limit of 10 and the shared limit of 20, so each
  // Refund has to credit both buckets.
  for (int i = 0; i < 100; ++i) {
    ASSERT_FALSE(budget_.Charge(client, t0_)) << i;
    budget_.Refund(client, t0_);
  }
  budget_.Refund(client, t0_);  // more refunds than charges do not bank tries
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(budget_.Charge(client, t0_)) << i;
  // The shared bucket stands at 10 of 20 here, so this refusal comes from the address's own one.
  EXPECT_TRUE(budget_.Charge(client, t0_));
}

TEST_F(FailureBudgetTest, TableSizeIsBounded) {
  // A shared bucket wide enough that every failure reaches the table.
  FailureBudget::Limits limits{10, seconds(60), 64};
  limits.allFailures = 100000;
  FailureBudget budget(limits);
  const ClientAddress guesser = V4("192.0.2.1");
  for (int i = 0; i < 10; ++i) budget.Charge(guesser, t0_);
  // Many addresses with one failure each: the table stays at its capacity,
  // and the entry with the most debt (the guesser's) is the one kept.
  for (int i = 0; i < 1000; ++i) {
    std::string address = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
    // One second on, the guesser's level is still about 9.83 while the others stand at 1. No entry
    // is fully drained, so each newcomer to the full table pushes out one with the least debt.
    EXPECT_FALSE(budget.Charge(V4(address.c_str()), t0_ + seconds(1))) << address;
    ASSERT_LE(budget.Size(), 64u);
  }
  EXPECT_EQ(budget.Size(), 64u);
  // Had the guesser been evicted, there would be no entry and so no wait.
  EXPECT_TRUE(budget.RetryAfter(guesser, t0_ + seconds(1)));
}

std::string Numbered(int i) {
  return "127." + std::to_string(1 + i / 65536) + "." + std::to_string(i / 256 % 256) + "." +
         std::to_string(i % 256);
}

// Twenty failures in a burst across all addresses, then ten a second.
TEST_F(FailureBudgetTest, ManyAddressesShareOneBudget) {
  for (int i = 0; i < 20; ++i) {
    ASSERT_FALSE(budget_.Charge(V4(Numbered(i).c_str()), t0_)) << i;
  }
  const ClientAddress next = V4(Numbered(20).c_str());
  EXPECT_FALSE(budget_.RetryAfter(next, t0_)) << "its own budget is untouched";
  // The shared bucket drains ten a second, so room for one comes after 0.1 s, reported as the
  // minimum of a whole second.
  EXPECT_EQ(budget_.Charge(next, t0_), seconds(1)) << "the shared one is used up";
  EXPECT_EQ(budget_.Size(), 20u) << "a refused address takes no entry";
  const TimePoint later = t0_ + seconds(1);
  for (int i = 0; i < 10; ++i) {
    ASSERT_FALSE(budget_.Charge(V4(Numbered(100 + i).c_str()), later)) << i;
  }
  // One second drained ten of the twenty and the loop took those ten again, so the shared bucket
  // is full once more.
  EXPECT_TRUE(budget_.Charge(next, later));
}

TEST_F(FailureBudgetTest, ARightPasswordKeepsItsAddressOutOfTheSharedBudget) {
  const ClientAddress client = V4("127.0.0.1");
  const ClientAddress net = V6("2001:db8:0:1::1");
  budget_.Trust(client, t0_);
  budget_.Trust(net, t0_);
  for (int i = 0; i < 20; ++i) budget_.Charge(V4(Numbered(i).c_str()), t0_);
  // Proves that the shared bucket is full before the cases rely on it.
  ASSERT_TRUE(budget_.Charge(V4(Numbered(99).c_str()), t0_));

  struct Case {
    const char* why;
    ClientAddress address;
    TimePoint at;
    bool refused;
  } cases[] = {
      {"the trusted address", client, t0_, false},
      {"another address of the trusted /64", V6("2001:db8:0:1::ffff"), t0_, false},
      {"another /64", V6("2001:db8:0:2::1"), t0_, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::optional<seconds> wait = budget_.Charge(c.address, c.at);
    EXPECT_EQ(wait.has_value(), c.refused);
    // Gives the client its own try back, so that the count to ten below starts from zero. For a
    // trusted address this leaves the shared bucket full, which the last case needs.
    if (!wait) budget_.Refund(c.address, c.at);
  }
  // Trusted or not, an address's own budget still holds.
  for (int i = 0; i < 10; ++i) ASSERT_FALSE(budget_.Charge(client, t0_)) << i;
  EXPECT_TRUE(budget_.Charge(client, t0_));

  // Exactly trustFor after the note, the first moment at which it no longer holds. The client's
  // own bucket has long drained by then, so only the shared one can refuse it.
  const TimePoint late = t0_ + seconds(900);
  for (int i = 0; i < 20; ++i) budget_.Charge(V4(Numbered(500 + i).c_str()), late);
  EXPECT_TRUE(budget_.Charge(client, late)) << "its trust ran out";
}

TEST_F(FailureBudgetTest, RefundGivesBackTheSharedTry) {
  for (int i = 0; i < 100; ++i) {
    const ClientAddress address = V4(Numbered(i).c_str());
    // Each address is charged just once, so only the shared limit of 20 could stop this loop.
    ASSERT_FALSE(budget_.Charge(address, t0_)) << i;
    budget_.Refund(address, t0_);
  }
  for (int i = 0; i < 20; ++i) ASSERT_FALSE(budget_.Charge(V4(Numbered(200 + i).c_str()), t0_));
  EXPECT_TRUE(budget_.Charge(V4(Numbered(300).c_str()), t0_));
}

TEST_F(FailureBudgetTest, TrustedAddressesAreBounded) {
  // The notes are one second apart and far from expiring, so room is made by dropping the oldest:
  // of 0 to 99, the notes 36 to 99 remain.
  for (int i = 0; i < 100; ++i) budget_.Trust(V4(Numbered(i).c_str()), t0_ + seconds(i));
  for (int i = 0; i < 20; ++i) budget_.Charge(V4(Numbered(1000 + i).c_str()), t0_ + seconds(100));
  // 64 notes are kept, the newest ones.
  EXPECT_FALSE(budget_.Charge(V4(Numbered(99).c_str()), t0_ + seconds(100)));
  // Address 0 lost its note and falls under the shared bucket, which the twenty charges above have
  // filled.
  EXPECT_TRUE(budget_.Charge(V4(Numbered(0).c_str()), t0_ + seconds(100)));
}

TEST_F(FailureBudgetTest, ClockGoingBackwardsDrainsNothing) {
  const ClientAddress guesser = V4("127.0.0.2");
  for (int i = 0; i < 10; ++i) budget_.Charge(guesser, t0_);
  // Thirty seconds back counts as no time passed, so the level stays at 10 and the address still
  // has to wait.
  EXPECT_TRUE(budget_.RetryAfter(guesser, t0_ - seconds(30)));
}

}  // namespace
}  // namespace ws::platform::runtime
