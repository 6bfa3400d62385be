// The server time commands: "GetServerTime" reports the real-time clock as
// Unix seconds, "SetServerTime" is refused. Stateless; safe on several
// threads.
#pragma once

#include <cstdint>

#include "zorv/qor/Timestamp.h"

namespace ws::runtime::sysAdmin {

// The "ServerTime" value for the clock reading now: Unix seconds rounded to
// nearest (a half to the even neighbour), cut to the low 32 bits, so from
// 2038-01-19 03:14:08 UTC on it reads negative.
std::int32_t ServerTimeFromClock(const zorv::qor::Timestamp& now);

}  // namespace ws::runtime::sysAdmin
