#include "service/RuntimeBuffer.h"

#include <cstring>

#include <gtest/gtest.h>

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::NarrowString;

TEST(SecretWipe, ClearsTheWholeBlockNotOnlyTheCurrentText) {
  NarrowString text("first:second:12345");
  text.Erase(3, zorv::qor::NoPosition, false);  // "fir", the rest stays in the block
  const std::uint32_t capacity = text.Capacity();
  ASSERT_GE(capacity, 18u);
  ASSERT_EQ(std::memcmp(text.Begin() + 4, "t:second", 8), 0) << "the erased bytes are still there";
  { SecretWipe wipe(text); }
  for (std::uint32_t i = 0; i < capacity; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(text.Begin()[i], '\0');
  }
}

TEST(RuntimeBuffer, TakesOverAndReleasesMallocBlocks) {
  RuntimeBuffer<unsigned char> buffer(RuntimeBuffer<unsigned char>::kSecret);
  EXPECT_EQ(buffer.Data(), nullptr);
  *buffer.Out() = static_cast<unsigned char*>(std::malloc(4));
  std::memcpy(buffer.Data(), "key!", 4);
  *buffer.LengthOut() = 4;
  EXPECT_EQ(buffer.Length(), 4u);
  // Out() releases the block it held before handing out the pointer again.
  *buffer.Out() = static_cast<unsigned char*>(std::malloc(2));
  *buffer.LengthOut() = 2;
  EXPECT_EQ(buffer.Length(), 2u);
  buffer.Release();
  EXPECT_EQ(buffer.Data(), nullptr);
  EXPECT_EQ(buffer.Length(), 0u);
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
