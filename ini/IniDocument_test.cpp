#include "ini/IniDocument.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv::ini::detail {
namespace {

TEST(IniNameRule, HashAndEquality) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Hosts", "hosts", true}, {"Hosts", "HOSTS", true}, {"a b", "A B", true},
      {"a b", "ab", false},     {"Host", "Hosts", false}, {"\xE4", "\xC4", false},
      {"[x]", "[X]", true},     {"@", "`", false},        {"{", "[", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    const Span a = TrimName(c.a);
    const Span b = TrimName(c.b);
    EXPECT_EQ(SameName(a, b), c.same);
    if (c.same) {
      EXPECT_EQ(HashName(a), HashName(b));
    }
  }
  const Span trimmed = TrimName(" \t\v\f\r\n x y \n\r\f\v\t ");
  EXPECT_EQ(std::string(trimmed.data, trimmed.size), "x y");
  EXPECT_EQ(TrimName(nullptr).size, 0u);
}

// Random insertions and removals with hashes from a tiny range, so probe
// chains collide, run into each other and wrap around the table's end; every
// step is checked against a plain set.
TEST(IniNameIndex, CollidingInsertAndErase) {
  const std::uint32_t hashRanges[] = {1, 3, 8};
  for (std::uint32_t range : hashRanges) {
    SCOPED_TRACE(range);
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i) names.push_back("name" + std::to_string(i));
    auto nameOf = [&names](std::uintptr_t handle) {
      const std::string& name = names[handle - 1];
      return Span{name.data(), name.size()};
    };
    // Homes at both ends of the table: chains from the top wrap around into
    // the chains that start at slot 0.
    auto hashOf = [range](std::uintptr_t handle) {
      const std::uint32_t k = static_cast<std::uint32_t>((handle / 2) % range);
      return handle % 2 != 0 ? 0xFFFFFFFFu - k : k;
    };
    NameIndex index;
    std::set<std::uintptr_t> present;
    std::uint32_t state = 7;
    for (int step = 0; step < 3000; ++step) {
      state = state * 1103515245u + 12345u;
      const std::uintptr_t handle = 1 + (state >> 16) % names.size();
      if (present.count(handle) == 0 && (state & 0x100) == 0) {
        index.Reserve(index.Size() + 1);
        index.Insert(hashOf(handle), handle);
        present.insert(handle);
      } else if (present.count(handle) != 0) {
        index.Erase(hashOf(handle), handle);
        present.erase(handle);
      }
      ASSERT_EQ(index.Size(), present.size());
      for (std::uintptr_t h = 1; h <= names.size(); ++h) {
        const std::uintptr_t found = index.Find(hashOf(h), nameOf(h), nameOf);
        ASSERT_EQ(found, present.count(h) != 0 ? h : 0) << "step " << step << " handle " << h;
      }
    }
  }
}

// Blocks come aligned from between odd-sized strings, and a released block
// is handed out again for a request of its size class only, so sections
// removed and made again take the old room instead of growing the arena.
TEST(IniBlockPool, ReleasedBlocksAreTakenAgain) {
  Arena arena;
  BlockPool pool(arena);
  arena.Store(Span{"abc", 3});
  void* a = pool.Allocate(100);
  arena.Store(Span{"de", 2});
  void* b = pool.Allocate(100);
  for (void* block : {a, b}) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
  }
  EXPECT_EQ(BlockPool::BlockSize(100), 128u);
  EXPECT_EQ(BlockPool::BlockSize(BlockPool::kLargest), BlockPool::kLargest);
  pool.Release(a, 100);
  void* c = pool.Allocate(300);
  EXPECT_NE(c, a);
  EXPECT_EQ(pool.Allocate(128), a);
  pool.Release(b, 100);
  pool.Release(c, 300);
  EXPECT_EQ(pool.Allocate(65), b);
  EXPECT_EQ(pool.Allocate(257), c);
}

}  // namespace
}  // namespace zorv::ini::detail
