#include "zorv/qor/StringBase.h"

#include <gtest/gtest.h>

namespace zorv::qor {
namespace {

TEST(StringBaseTest, DefaultIsEmpty) {
  NarrowString s;
  EXPECT_EQ(s.Length(), 0u);
  EXPECT_TRUE(s.IsEmpty());
  ASSERT_NE(s.CStr(), nullptr);
  EXPECT_EQ(*s.CStr(), '\0');
}

}  // namespace
}  // namespace zorv::qor
