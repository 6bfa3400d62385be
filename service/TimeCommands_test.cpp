#include "service/TimeCommands.h"

#include <ctime>

#include <gtest/gtest.h>

#include "service/testing/ServiceFixture.h"

namespace ws::runtime::testing {
namespace {

using zorv::qor::Timestamp;

constexpr std::int64_t kEpochOffset = 2082844800;
constexpr std::uint64_t kHalf = 1ull << 63;
constexpr std::uint64_t kQuarter = 1ull << 62;

// The clock reading at unixSeconds plus fraction (in 2^-64 s).
Timestamp UnixClock(std::int64_t unixSeconds, std::uint64_t fraction) {
  return Timestamp(unixSeconds + kEpochOffset, fraction);
}

TEST(ServerTimeFromClock, RoundsToNearestWithHalvesToEven) {
  struct Case {
    std::int64_t seconds;
    std::uint64_t fraction;
    std::int32_t expected;
    const char* why;
  } cases[] = {
      {1700000000, kHalf, 1700000000, "half to the even 1700000000"},
      {1700000001, kHalf, 1700000002, "half to the even 1700000002"},
      {1700000000, kQuarter, 1700000000, "a quarter rounds down"},
      {1700000000, kHalf + kQuarter, 1700000001, "three quarters round up"},
      {1700000000, kHalf + 1, 1700000001, "just above a half rounds up"},
      {1700000000, 0, 1700000000, "whole second"},
      {0, 0, 0, "the Unix epoch"},
      {-1, kHalf, 0, "-0.5 s goes to the even 0"},
      {-2, kHalf, -2, "-1.5 s goes to the even -2"},
      {2147483647, 0, 2147483647, "2038-01-19 03:14:07"},
      {2147483648, 0, INT32_MIN, "2038-01-19 03:14:08: only the low 32 bits"},
      {4294967296 + 5, 0, 5, "the high bits are cut off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(ws::runtime::sysAdmin::ServerTimeFromClock(UnixClock(c.seconds, c.fraction)),
              c.expected);
  }
}

using TimeCommands = ServiceFixture;

TEST_F(TimeCommands, GetServerTimeWritesOnlyTheOutput) {
  FakeConnection conn;
  FakeRequest request(L"GetServerTime");
  const std::int64_t before = std::time(nullptr);
  Run(request, conn);
  const std::int64_t after = std::time(nullptr);
  ASSERT_EQ(request.outputs.size(), 1u);
  EXPECT_EQ(request.outputs[0].first, L"ServerTime");
  const std::int32_t serverTime = std::get<std::int32_t>(request.outputs[0].second);
  EXPECT_GE(serverTime, before);
  EXPECT_LE(serverTime, after + 1);
  EXPECT_TRUE(conn.calls.empty()) << "no status, MIME type, header or body";
}

TEST_F(TimeCommands, SetServerTimeIsRefusedWhateverTheRequestHolds) {
  FakeConnection conn;
  conn.postData = "1700000000";
  conn.formFields["ServerTime"] = "1700000000";
  FakeRequest request(L"SetServerTime");
  request.inputs[L"ServerTime"] = std::wstring(L"1700000000");
  request.inputs[L"Command"] = 2;
  Run(request, conn);
  EXPECT_EQ(conn.statusCalls, std::vector<std::int32_t>{501});
  EXPECT_EQ(conn.Header("Reason-Phrase"), "Setting time is not implemented for this platform");
  EXPECT_EQ(conn.headers.size(), 1u);
  EXPECT_TRUE(conn.body.empty());
  EXPECT_FALSE(conn.mimeType.has_value());
  EXPECT_TRUE(request.inputsRead.empty());
  EXPECT_FALSE(conn.Called("ReadPostData"));
  EXPECT_FALSE(conn.Called("ReadFormData"));
  EXPECT_TRUE(request.outputs.empty());
  EXPECT_TRUE(Manager().calls.empty());
}

}  // namespace
}  // namespace ws::runtime::testing
