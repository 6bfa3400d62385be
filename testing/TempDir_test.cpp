#include "testing/TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/Scoped.h"

namespace zorv::testing {
namespace {

bool Exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

TEST(TempDir, RemovesReadOnlyTreesAndNeverFollowsLinks) {
  TempDir outside;
  const std::string kept = outside.Write("kept/file", "stays");
  std::string path;
  {
    TempDir dir;
    path = dir.Path();
    ASSERT_FALSE(path.empty());
    dir.Write("a/b/c.txt", "text");
    ASSERT_EQ(::symlink(outside.File("kept").c_str(), dir.File("a/link").c_str()), 0);
    ASSERT_EQ(::chmod(dir.File("a/b").c_str(), 0500), 0);
    ASSERT_EQ(::chmod(dir.File("a").c_str(), 0), 0);
  }
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(ReadText(kept), "stays");
}

TEST(TempDir, WritesAndReadsBelowItself) {
  TempDir dir;
  EXPECT_EQ(dir.Write("x/y", "1\n2"), dir.Path() + "/x/y");
  EXPECT_EQ(dir.Read("x/y"), "1\n2");
  EXPECT_EQ(dir.Read("missing"), "");
  EXPECT_TRUE(RemoveTree(dir.File("missing")));
}

TEST(ScopedEnv, RestoresTheValueOrItsAbsence) {
  ::unsetenv("ZORV_TESTING_PROBE");
  {
    ScopedEnv set("ZORV_TESTING_PROBE", std::string("one"));
    EXPECT_STREQ(std::getenv("ZORV_TESTING_PROBE"), "one");
    {
      ScopedEnv unset("ZORV_TESTING_PROBE", std::nullopt);
      EXPECT_EQ(std::getenv("ZORV_TESTING_PROBE"), nullptr);
    }
    EXPECT_STREQ(std::getenv("ZORV_TESTING_PROBE"), "one");
  }
  EXPECT_EQ(std::getenv("ZORV_TESTING_PROBE"), nullptr);
}

}  // namespace
}  // namespace zorv::testing
