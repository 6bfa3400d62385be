#include "zorv/qor/osdep/PosixError.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace zorv::qor::osdep {
namespace {

TEST(PosixError, CodesAndTexts) {
  struct Case {
    int error;
    uint32_t code;
  } cases[] = {{0, 0}, {ENOENT, 7}, {EACCES, 42}, {EEXIST, 42}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const PosixError e(c.error);
    EXPECT_EQ(e.GetErrorCode(), c.code);
    EXPECT_EQ(e.GetOSError(), c.error);
    EXPECT_EQ(std::string(e.what()), std::strerror(c.error));
  }
}

TEST(PosixError, DefaultReadsErrnoAndCopiesAreDeep) {
  errno = ENOTDIR;
  const PosixError fromErrno;
  EXPECT_EQ(fromErrno.GetOSError(), ENOTDIR);
  EXPECT_EQ(std::string(fromErrno.what()), std::strerror(ENOTDIR));

  PosixError copy(NarrowString("loader said no"), 0);
  const PosixError second(copy);
  copy = PosixError(EINVAL);
  EXPECT_STREQ(second.what(), "loader said no");
  EXPECT_EQ(second.GetErrorCode(), 0u);

  const OSException base(NarrowString("os"), 5);
  EXPECT_EQ(base.GetErrorCode(), 42u);
  EXPECT_EQ(base.GetOSError(), 5);
}

TEST(PosixError, ThrownWithLocationAndCaughtAsTheFamily) {
  try {
    ZORV_THROW(PosixError(EPERM));
  } catch (const exception::Exception& e) {
    EXPECT_GT(e.GetSourceLine(), 0);
    ASSERT_NE(e.GetSourceFile(), nullptr);
    EXPECT_NE(std::string(e.GetSourceFile()).find("PosixError_test"), std::string::npos);
    EXPECT_EQ(e.GetErrorCode(), 42u);
  }
}

}  // namespace
}  // namespace zorv::qor::osdep
