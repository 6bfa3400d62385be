#include "zorv/qor/osdep/RealTimeKernel.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/Process.h"
#include "testing/TempDir.h"

namespace zorv::qor::osdep {
namespace {

// The flag is computed once per process, so every case runs in a fresh copy
// of this binary that finds its own system root.
TEST(RealTimeKernelChild, AnswerMatchesExpectation) {
  const char* expected = std::getenv("ZORV_TEST_EXPECT_REALTIME");
  if (expected == nullptr) GTEST_SKIP() << "runs only as a child of RealTimeKernel tests";
  // Several threads asking at once for the first time must agree.
  std::vector<std::thread> threads;
  std::vector<int> answers(4, -1);
  for (size_t i = 0; i < answers.size(); ++i) {
    threads.emplace_back([&answers, i] { answers[i] = IsRealTimeKernel() ? 1 : 0; });
  }
  for (auto& thread : threads) thread.join();
  for (int answer : answers) EXPECT_EQ(answer, std::atoi(expected));
  EXPECT_EQ(IsRealTimeKernel(), std::atoi(expected) == 1);
}

TEST(RealTimeKernel, ReadsTheFlagFileUnderTheSystemRoot) {
  struct Case {
    const char* why;
    std::optional<std::string> content;  // nullopt: no file
    bool expected;
  };
  const Case cases[] = {
      {"no file: not real-time", std::nullopt, false},
      {"'1' marks a real-time kernel", "1\n", true},
      {"only the first byte counts", "1xyz", true},
      {"'0' is not real-time", "0\n", false},
      {"an empty file is not real-time", "", false},
      {"a leading blank is not '1'", " 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::TempDir root;
    if (c.content) root.Write("sys/kernel/realtime", *c.content);
    const int status =
        testing::RunSelf("RealTimeKernelChild.*",
                         {"ZORVSYSROOT=" + root.Path(),
                          std::string("ZORV_TEST_EXPECT_REALTIME=") + (c.expected ? "1" : "0")});
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace zorv::qor::osdep
