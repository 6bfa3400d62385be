#include "platform/users/DataFile.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/TempDir.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::platform::users {
namespace {

using ::zorv::testing::TempDir;

TEST(DataFileTest, ReadTellsMissingFromEmpty) {
  TempDir dir;
  EXPECT_EQ(ReadDataFile(dir.File("missing")), std::nullopt);
  dir.Write("empty", "");
  EXPECT_EQ(ReadDataFile(dir.File("empty")), std::string());
  const std::string binary("a\0b\xff\n", 5);
  dir.Write("binary", binary);
  EXPECT_EQ(ReadDataFile(dir.File("binary")), binary);
  const std::string large(100000, 'x');  // more than one read buffer
  dir.Write("large", large);
  EXPECT_EQ(ReadDataFile(dir.File("large")), large);
  EXPECT_THROW(ReadDataFile(dir.Path()), zorv::qor::osdep::PosixError)
      << "a directory cannot be read";
}

TEST(DataFileTest, ReplaceWritesWholeContentWithTheGivenMode) {
  const struct {
    const char* reason;
    bool existing;
    std::string content;
    mode_t mode;
  } kCases[] = {
      {"new private file", false, "secret:1", 0600},
      {"replaces a wider file and narrows it", true, "k", 0600},
      {"other mode on request", true, "shared", 0640},
      {"empty content", true, "", 0600},
      {"binary content", false, std::string("\0\1\2", 3), 0600},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    TempDir dir;
    const std::string path = dir.File("store");
    if (c.existing) {
      dir.Write("store", "old content that is longer than the new one");
      ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    }
    ReplaceDataFile(path, c.content, c.mode);
    EXPECT_EQ(dir.Read("store"), c.content);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(dir.Entries().size(), 1u) << "no temporary file stays behind";
  }
}

TEST(DataFileTest, FailedReplaceKeepsTheOldFile) {
  TempDir dir;
  EXPECT_THROW(ReplaceDataFile(dir.File("no/such/dir/file"), "x"), zorv::qor::osdep::PosixError);
  // A non-empty directory in the target's place cannot be renamed over.
  ASSERT_EQ(::mkdir(dir.File("target").c_str(), 0700), 0);
  dir.Write("target/inside", "kept");
  EXPECT_THROW(ReplaceDataFile(dir.File("target"), "x"), zorv::qor::osdep::PosixError);
  EXPECT_EQ(dir.Read("target/inside"), "kept");
  EXPECT_EQ(dir.Entries().size(), 1u);
}

}  // namespace
}  // namespace zorv::platform::users
