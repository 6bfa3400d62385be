#include "service/TimeCommands.h"

#include "service/Commands.h"
#include "service/SendHttpError.h"

namespace ws::runtime::sysAdmin {

using zorv::qor::Timestamp;

std::int32_t ServerTimeFromClock(const Timestamp& now) {
  // Errors of the conversion cannot change the reported value; they are
  // collected and dropped.
  std::int32_t error = 0;
  const Timestamp unixTime =
      zorv::qor::SubtractTimestamps(now, zorv::qor::UnixEpochOffset(), &error);
  const std::int64_t seconds = zorv::qor::TimestampToInteger(unixTime, zorv::qor::kTimeUnitSeconds,
                                                             zorv::qor::kRoundToNearest, &error);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds)));
}

void GetServerTimeCommand(RequestObject& request, connection) {
  const std::int32_t serverTime = ServerTimeFromClock(zorv::qor::CurrentTime());
  static const zorv::qor::WideString outputName(L"ServerTime");
  request.SetOutputValue(outputName, &serverTime);
}

void SetServerTimeCommand(RequestObject&, connection conn) {
  SendHttpError(conn, 501, "Setting time is not implemented for this platform");
}

}  // namespace ws::runtime::sysAdmin
