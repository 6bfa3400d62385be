#include "zorv/qor/Vector.h"

#include <gtest/gtest.h>

#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"

namespace zorv::qor {
namespace {

TEST(VectorTest, GrowsToTwiceCapacityPlusOne) {
  Vector<int> v;
  std::uint32_t expected[] = {1, 3, 3, 7, 7, 7, 7, 15};
  for (int i = 0; i < 8; ++i) {
    v.PushBack(i);
    EXPECT_EQ(v.Capacity(), expected[i]) << "after element " << i;
  }
  ASSERT_EQ(v.Size(), 8u);
  for (std::uint32_t i = 0; i < v.Size(); ++i) EXPECT_EQ(v[i], static_cast<int>(i));
}

TEST(VectorTest, OwnsNonTrivialElementsAcrossGrowth) {
  Vector<WideString> v;
  for (int i = 0; i < 20; ++i) v.PushBack(WideString(static_cast<std::uint32_t>(i), L'x'));
  v.EmplaceBack(L"end");
  // An argument that refers into the vector survives the reallocation.
  Vector<WideString> w;
  w.PushBack(WideString(L"self"));
  w.PushBack(w[0]);
  EXPECT_TRUE(w[1] == WideString(L"self"));
  EXPECT_EQ(v[19].Length(), 19u);
  v.Erase(0);
  EXPECT_EQ(v[0].Length(), 1u);
  v.Insert(1, WideString(L"in"));
  EXPECT_TRUE(v[1] == WideString(L"in"));
  Vector<WideString> copy(v);
  EXPECT_EQ(copy.Capacity(), copy.Size());
  v.Clear();
  EXPECT_TRUE(v.IsEmpty());
  EXPECT_EQ(copy.Size(), 21u);
}

TEST(VectorTest, ReserveIsExactAndShrinkReleases) {
  Vector<int> v;
  v.Reserve(5);
  EXPECT_EQ(v.Capacity(), 5u);
  v.Resize(3);
  EXPECT_EQ(v.Size(), 3u);
  EXPECT_EQ(v[2], 0);
  v.ShrinkToFit();
  EXPECT_EQ(v.Capacity(), 3u);
  Vector<int> moved(std::move(v));
  EXPECT_EQ(moved.Size(), 3u);
  EXPECT_EQ(v.Size(), 0u);  // NOLINT(bugprone-use-after-move)
}

TEST(VectorTest, ByteSizeAbove32BitsRaisesOutOfRange) {
  struct Eight {
    std::uint64_t value;
  };
  Vector<Eight> v;
  v.PushBack(Eight{1});
  EXPECT_THROW(v.Reserve(0x20000000u), exception::OutOfRange);  // 2^32 bytes
  EXPECT_THROW(Vector<Eight>(0x20000000u), exception::OutOfRange);
  EXPECT_EQ(v.Size(), 1u);
  EXPECT_EQ(v[0].value, 1u);
}

}  // namespace
}  // namespace zorv::qor
