#include "platform/host/LogLine.h"

#include <limits.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runtime/PlatformError.h"

namespace ws::platform::runtime {
namespace {

// Standard error goes into a pipe while the test runs; a reader thread drains
// it, so that writers of long lines block on a full pipe as they would with a
// slow log reader.
class CapturedStandardError {
 public:
  CapturedStandardError() {
    int fds[2];
    if (::pipe(fds) != 0) ZORV_THROW(PlatformError("pipe failed"));
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    readEnd_ = fds[0];
    reader_ = std::thread([this] {
      char buffer[8192];
      ssize_t n;
      while ((n = ::read(readEnd_, buffer, sizeof buffer)) > 0) text_.append(buffer, n);
    });
  }
  CapturedStandardError(const CapturedStandardError&) = delete;
  CapturedStandardError& operator=(const CapturedStandardError&) = delete;
  ~CapturedStandardError() { Finish(); }

  // Restores standard error and returns everything written meanwhile.
  std::string Finish() {
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end
      ::close(saved_);
      saved_ = -1;
      reader_.join();
      ::close(readEnd_);
    }
    return text_;
  }

 private:
  int saved_ = -1;
  int readEnd_ = -1;
  std::thread reader_;
  std::string text_;
};

std::string LineOf(int thread, int index) {
  // Every fifth line is several pipe buffers long.
  const std::size_t length = index % 5 == 0 ? 3 * PIPE_BUF : 40 + index % 7;
  return std::to_string(thread) + ":" + std::to_string(index) + ":" +
         std::string(length, static_cast<char>('a' + thread));
}

TEST(LogLine, LinesOfConcurrentThreadsStayWhole) {
  constexpr int kThreads = 8;
  constexpr int kLines = 150;
  CapturedStandardError captured;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LogLine(LineOf(t, i));
    });
  }
  for (std::thread& w : writers) w.join();
  const std::string text = captured.Finish();

  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::set<std::pair<int, int>> seen;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    int thread = -1;
    int index = -1;
    char colon1 = 0;
    char colon2 = 0;
    std::istringstream head(line);
    head >> thread >> colon1 >> index >> colon2;
    ASSERT_TRUE(head && colon1 == ':' && colon2 == ':' && thread >= 0 && thread < kThreads &&
                index >= 0 && index < kLines)
        << "a broken line: " << line.substr(0, 80);
    ASSERT_EQ(line, LineOf(thread, index)) << "line " << thread << ":" << index << " is mixed";
    EXPECT_TRUE(seen.emplace(thread, index).second) << thread << ":" << index << " twice";
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST(AccessLine, Table) {
  using std::chrono::nanoseconds;
  struct Case {
    AccessRecord record;
    const char* line;
    const char* why;
  } cases[] = {
      {{"GET", "/SysAdmin/GetServerTime", 200, "", "", 33, nanoseconds(1234567)},
       "access: GET /SysAdmin/GetServerTime 200 - - 33 1.235ms",
       "anonymous, no reason"},
      {{"POST", "/a b", 401, "admin", "Unauthorized", 13, nanoseconds(0)},
       "access: POST /a%20b 401 admin \"Unauthorized\" 13 0.000ms",
       "user and reason"},
      {{"GET", "/x\r\ny", 404, "ad\tmin", "say \"no\" 100% \\", 0, nanoseconds(999'999'500)},
       "access: GET /x%0D%0Ay 404 ad%09min \"say %22no%22 100%25 %5C\" 0 1000.000ms",
       "what could forge a line is escaped"},
      {{"GET", "/\xC3\xA9", 500, "", "caf\xC3\xA9", 22, nanoseconds(62'500)},
       "access: GET /%C3%A9 500 - \"caf%C3%A9\" 22 0.062ms",
       "bytes past ASCII; a tie to even"},
      {{"GET", "/", 200, "", "", 1048576, nanoseconds(86'400'000'000'000)},
       "access: GET / 200 - - 1048576 86400000.000ms",
       "a day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(AccessLine(c.record), c.line);
  }
}

// The time figure is what printf's "%.3f" shows of the milliseconds as a
// double, ties (an exact half in binary) included.
TEST(AccessLine, TimeAsPrintfShowsIt) {
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state >> 20;
  };
  for (int i = 0; i < 200000; ++i) {
    std::int64_t nanos = 0;
    switch (i % 4) {
      case 0:
        nanos = static_cast<std::int64_t>(next() % 10'000'000);
        break;
      case 1:
        nanos = static_cast<std::int64_t>(next() % 100'000) * 1000 + 500;
        break;
      case 2:
        nanos = static_cast<std::int64_t>(next() % 800) * 62'500;
        break;
      default:
        nanos = static_cast<std::int64_t>(next() % 100'000'000'000'000);
        break;
    }
    AccessRecord record{"GET", "/", 200, "", "", 0, std::chrono::nanoseconds(nanos)};
    char expected[64];
    std::snprintf(expected, sizeof expected, "access: GET / 200 - - 0 %.3fms",
                  std::chrono::duration<double, std::milli>(record.elapsed).count());
    ASSERT_EQ(AccessLine(record), expected) << nanos << " ns";
  }
}

}  // namespace
}  // namespace ws::platform::runtime
