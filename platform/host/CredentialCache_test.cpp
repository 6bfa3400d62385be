/*
 * Runs the cache against a real users.ini in a temporary directory. A full Check plants a
 * remembered success; Lookup, which never derives a key, then shows whether it is still held after
 * time has passed or the file has changed. Time is a fixed point plus offsets passed in, so expiry
 * needs no sleeping, while the file changes are real system calls made between two calls on the
 * same cache. The last tests cover the admit callback and the limit on parallel full checks, the
 * latter with real threads.
 */
#include "platform/host/CredentialCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace ws::platform::runtime {
namespace {

using std::chrono::seconds;
using zorv::platform::users::UserTable;
using ::zorv::testing::TempDir;
using TimePoint = CredentialCache::TimePoint;

class CredentialCacheTest : public ::testing::Test {
 protected:
  // Some tests also call this by hand to put the two-user table back, so it has to work over a
  // users.ini that is already there, changed or broken.
  void SetUp() override {
    UserTable table;
    table.Add("admin", "right");
    table.Add("ops", "ops pw");
    table.Save(dir_.Path());
  }

  std::string UsersFile() const { return dir_.File("users.ini"); }

  // A full check that must come out valid, so that it is remembered.
  void Verify(CredentialCache& cache, const char* user, const char* password) {
    // The check is made at t0_, so with rememberFor 60 the entry runs out at t0_ + 60 s. Requiring
    // remembered to be false proves that the key derivation ran and that no earlier entry
    // answered.
    CredentialCache::Verdict v = cache.Check(user, password, t0_);
    ASSERT_TRUE(v.valid);
    ASSERT_FALSE(v.remembered);
  }

  TempDir dir_;
  TimePoint t0_{seconds(5000)};
};

TEST_F(CredentialCacheTest, RemembersExactlyTheVerifiedPairForItsTime) {
  CredentialCache cache(dir_.Path(), seconds(60));
  EXPECT_FALSE(cache.Lookup("admin", "right", t0_)) << "nothing before a full check";
  Verify(cache, "admin", "right");
  // 59 s is still inside the 60 s lifetime; the "expired" case below, at exactly 60 s, is already
  // outside it.
  std::optional<CredentialCache::Verdict> hit = cache.Lookup("admin", "right", t0_ + seconds(59));
  ASSERT_TRUE(hit);
  EXPECT_TRUE(hit->valid);
  EXPECT_TRUE(hit->remembered);
  ASSERT_TRUE(hit->table);
  EXPECT_TRUE(hit->table->SaltBase64("admin"));

  // The expired case must stay last, because it removes the entry and the cases before it would
  // then miss for the wrong reason. "adminr" with "ight" joins to the same bytes as "admin" with
  // "right", so the border between name and password has to count.
  struct Case {
    const char* why;
    const char* user;
    const char* password;
    TimePoint at;
  } misses[] = {
      {"wrong password", "admin", "wrong", t0_},
      {"password with one more byte", "admin", "right!", t0_},
      {"password moved into the user name", "adminr", "ight", t0_},
      {"another user", "ops", "right", t0_},
      {"expired", "admin", "right", t0_ + seconds(60)},
  };
  for (const Case& c : misses) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(cache.Lookup(c.user, c.password, c.at));
  }
  // Asked at t0_, when the entry would still be in time, so a miss means that the late lookup
  // erased it.
  EXPECT_FALSE(cache.Lookup("admin", "right", t0_)) << "an expired entry is gone";

  CredentialCache::Verdict wrong = cache.Check("admin", "wrong", t0_);
  EXPECT_FALSE(wrong.valid);
  EXPECT_FALSE(cache.Lookup("admin", "wrong", t0_)) << "failures are not remembered";
}

TEST_F(CredentialCacheTest, ZeroSecondsRemembersNothing) {
  CredentialCache cache(dir_.Path(), seconds(0));
  Verify(cache, "admin", "right");
  EXPECT_FALSE(cache.Lookup("admin", "right", t0_));
  EXPECT_EQ(cache.Remembered(), 0u);
}

TEST_F(CredentialCacheTest, AnyChangeOfTheUserFileForgetsEverything) {
  struct Case {
    const char* why;
    // The lambdas must return void, since a failing ASSERT inside them leaves by a plain return.
    std::function<void()> change;
    bool oldPasswordStillRight;
  } cases[] = {
      {"password changed (file replaced)",
       [&] {
         UserTable t = UserTable::Load(dir_.Path());
         t.SetPassword("admin", "new");
         t.Save(dir_.Path());
       },
       false},
      {"user removed",
       [&] {
         UserTable t = UserTable::Load(dir_.Path());
         t.Remove("admin");
         t.Save(dir_.Path());
       },
       false},
      {"rewritten in place, same size, modification time put back",
       [&] {
         // Taken before the write, because the old times are needed afterwards to put them back.
         struct stat st;
         ASSERT_EQ(stat(UsersFile().c_str(), &st), 0);
         UserTable t = UserTable::Load(dir_.Path());
         t.SetPassword("admin", "other");  // hash texts have one length
         std::string text = t.Serialize();
         // With a different length the size alone would give the change away, and the case would
         // no longer test what it is for.
         ASSERT_EQ(static_cast<off_t>(text.size()), st.st_size);
         // Opened without O_TRUNC or O_CREAT, so the inode stays the same and the file never
         // shrinks on the way.
         int fd = open(UsersFile().c_str(), O_WRONLY);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
         close(fd);
         timespec times[2] = {st.st_atim, st.st_mtim};
         // utimensat sets access and modification time but cannot set the change time, which moves
         // on by itself. That is the one part of the identity left to show that the file was
         // rewritten.
         ASSERT_EQ(utimensat(AT_FDCWD, UsersFile().c_str(), times, 0), 0);
       },
       false},
      {"only touched",
       [&] {
         timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
         ASSERT_EQ(utimensat(AT_FDCWD, UsersFile().c_str(), times, 0), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The previous case left its own change in the file, so each case starts from a fresh table
    // and a fresh cache.
    SetUp();
    CredentialCache cache(dir_.Path(), seconds(60));
    Verify(cache, "admin", "right");
    Verify(cache, "ops", "ops pw");
    ASSERT_EQ(cache.Remembered(), 2u);
    c.change();
    // No Check comes between the change and this call, so Lookup has to notice the change by
    // itself.
    EXPECT_FALSE(cache.Lookup("admin", "right", t0_));
    EXPECT_EQ(cache.Remembered(), 0u);
    EXPECT_EQ(cache.Check("admin", "right", t0_).valid, c.oldPasswordStillRight);
    EXPECT_FALSE(cache.Lookup("ops", "ops pw", t0_)) << "the other user is checked in full again";
  }
}

TEST_F(CredentialCacheTest, ATableBehindALinkIsLookedAtEveryTime) {
  // Changes to the link's target happen outside the watched directory.
  TempDir elsewhere;
  UserTable t;
  t.Add("admin", "right");
  t.Save(elsewhere.Path());
  // symlink fails when the name exists, so the file written by SetUp has to go first.
  ASSERT_EQ(unlink(UsersFile().c_str()), 0);
  ASSERT_EQ(symlink(elsewhere.File("users.ini").c_str(), UsersFile().c_str()), 0);
  CredentialCache cache(dir_.Path(), seconds(60));
  Verify(cache, "admin", "right");
  // A hit here shows that remembering works through a link as well; the miss further down is then
  // due to the changed target.
  ASSERT_TRUE(cache.Lookup("admin", "right", t0_));
  t.Remove("admin");
  t.Add("other", "x");
  t.Save(elsewhere.Path());
  EXPECT_FALSE(cache.Lookup("admin", "right", t0_));
  EXPECT_FALSE(cache.Check("admin", "right", t0_).valid);
}

TEST_F(CredentialCacheTest, MissingFileThenCreated) {
  TempDir empty;
  CredentialCache cache(empty.Path(), seconds(60));
  // A missing users.ini counts as a table without users, and the same cache must pick up the file
  // once it appears.
  EXPECT_FALSE(cache.Check("admin", "right", t0_).valid);
  UserTable t;
  t.Add("admin", "right");
  t.Save(empty.Path());
  EXPECT_TRUE(cache.Check("admin", "right", t0_).valid);
}

TEST_F(CredentialCacheTest, ABrokenFileIsReportedOncePerVersion) {
  std::vector<std::string> reports;
  CredentialCache cache(dir_.Path(), seconds(60), 4,
                        [&](const std::string& line) { reports.push_back(line); });
  Verify(cache, "admin", "right");
  dir_.Write("users.ini", "no equals sign\n");
  // Three checks meet the same broken version, yet only one report may result. The password
  // verified before fails now, because a version that cannot be parsed counts as empty.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(cache.Check("admin", "right", t0_).valid);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("line 1"), std::string::npos) << reports[0];
  // The password being checked must not leak into the report line.
  EXPECT_EQ(reports[0].find("right"), std::string::npos);
  SetUp();
  EXPECT_TRUE(cache.Check("admin", "right", t0_).valid) << "a mended file is read again";
}

TEST_F(CredentialCacheTest, AdmitDecidesBeforeTheDerivationOnly) {
  CredentialCache cache(dir_.Path(), seconds(60));
  int asked = 0;
  auto refuse = [&] {
    ++asked;
    return false;
  };
  CredentialCache::Verdict refused = cache.Check("admin", "right", t0_, refuse);
  EXPECT_TRUE(refused.refused);
  EXPECT_FALSE(refused.valid);
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(cache.Lookup("admin", "right", t0_));

  Verify(cache, "admin", "right");
  // Check looks in memory before it asks admit, so the refusing callback is not called and asked
  // stays at 1.
  CredentialCache::Verdict again = cache.Check("admin", "right", t0_, refuse);
  EXPECT_TRUE(again.valid && again.remembered) << "a remembered pair needs no admission";
  EXPECT_EQ(asked, 1);
}

TEST_F(CredentialCacheTest, AtMostMaxSlowChecksAtOnce) {
  constexpr unsigned kSlots = 3;
  constexpr int kThreads = 12;
  CredentialCache cache(dir_.Path(), seconds(60), kSlots);
  std::mutex m;
  std::condition_variable changed;
  unsigned inside = 0, most = 0;
  bool release = false;
  // Each check holds its slot inside admit until the first kSlots are all in.
  auto admit = [&] {
    std::unique_lock<std::mutex> lock(m);
    most = std::max(most, ++inside);
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    --inside;
    return true;
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread sends a different wrong password, and failures are not remembered, so all twelve
    // have to pass through admit.
    threads.emplace_back([&, i] { cache.Check("admin", "wrong" + std::to_string(i), t0_, admit); });
  }
  {
    std::unique_lock<std::mutex> lock(m);
    // Waiting releases m, which lets the checks come in. Once three are inside, most is at least
    // 3; a fourth holding a slot at the same time would raise it to 4 and fail the test.
    changed.wait(lock, [&] { return inside >= kSlots; });
    release = true;
  }
  changed.notify_all();
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(most, kSlots);
}

}  // namespace
}  // namespace ws::platform::runtime
