#include "platform/host/MemoryReturn.h"

#include <vector>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

// Opens up to each peak in turn and closes down to each trough, counting
// the returns on the way.
int ReturnsFor(const std::vector<std::pair<std::int64_t, std::int64_t>>& waves) {
  int returns = 0;
  MemoryReturn memory([&returns] { ++returns; });
  std::int64_t open = 0;
  for (const auto& [peak, trough] : waves) {
    while (open < peak) memory.Opened(++open);
    while (open > trough) memory.Closed(--open);
  }
  return returns;
}

TEST(MemoryReturn, ReturnsWhenTheConnectionsHalveFromACrowd) {
  constexpr std::int64_t kMin = MemoryReturn::kMinPeak;
  struct Case {
    const char* why;
    std::vector<std::pair<std::int64_t, std::int64_t>> waves;
    int returns;
  } cases[] = {
      {"a crowd of 1000 gone: at 500, 250, 125 and 62", {{1000, 0}}, 4},
      {"a crowd that only thins a little", {{1000, 501}}, 0},
      {"steady churn below the crowd size", {{kMin - 1, 0}, {kMin - 1, 0}, {kMin - 1, 0}}, 0},
      {"the smallest crowd", {{kMin, kMin / 2}}, 1},
      {"one more close than the smallest crowd's half", {{kMin, kMin / 2 + 1}}, 0},
      {"churn around a level after a return is free", {{200, 100}, {150, 100}, {150, 100}}, 1},
      {"every new crowd returns again", {{200, 0}, {200, 0}}, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ReturnsFor(c.waves), c.returns);
  }
}

}  // namespace
}  // namespace ws::platform::runtime
