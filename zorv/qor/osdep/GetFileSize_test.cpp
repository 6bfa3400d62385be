#include "zorv/qor/osdep/GetFileSize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "testing/TempDir.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

using testing::TempDir;

TEST(GetFileSize, SizeOfFilesAndFailure) {
  TempDir dir;
  EXPECT_EQ(GetFileSize(WideString(dir.Write("empty", "").c_str())), 0);
  EXPECT_EQ(GetFileSize(WideString(dir.Write("five", "12345").c_str())), 5);
  try {
    GetFileSize(WideString((dir / "missing").c_str()));
    FAIL() << "no exception";
  } catch (const PosixError& e) {
    EXPECT_EQ(e.GetOSError(), ENOENT);
  }
}

// 64-bit file offsets on every width: a (sparse) file past 2^31 and 2^32
// has its size, where a 32-bit off_t would fail with EOVERFLOW.
TEST(GetFileSize, SizesPast2To31And2To32) {
  TempDir dir;
  const std::string path = dir.Write("sparse", "");
  for (const int64_t size : {(int64_t{1} << 31) + 1, (int64_t{1} << 32) + 3}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(size)), 0);
    EXPECT_EQ(GetFileSize(WideString(path.c_str())), size);
  }
}

TEST(GetFileModificationTime, WholeSecondsSince1904) {
  TempDir dir;
  const std::string path = dir.Write("f", "x");
  // The half second is dropped.
  const timespec times[2] = {{1700000000, 500000000}, {1700000000, 500000000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  const Timestamp stamp = GetFileModificationTime(WideString(path.c_str()));
  EXPECT_EQ(stamp.High(), 1700000000 + 2082844800LL);
  EXPECT_EQ(stamp.Low(), 0u);

  const Timestamp none = GetFileModificationTime(WideString((dir / "missing").c_str()));
  EXPECT_TRUE(none.IsNoTime());
}

}  // namespace
}  // namespace zorv::qor::osdep
