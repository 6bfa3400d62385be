// The value of the Date header of wshost's replies: the time in the form
// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate). The current one is
// formatted at most once a second on each thread, without the C library's
// time-zone machinery; both functions may be called from any thread.
#pragma once

#include <ctime>
#include <string>

namespace ws::platform::runtime {

// seconds (since 1970-01-01 00:00:00 UTC, not before it) as IMF-fixdate.
std::string FormatHttpDate(std::time_t seconds);

// The current time as FormatHttpDate gives it; the text stays valid on the
// calling thread until its next call.
const char* CurrentHttpDate();

}  // namespace ws::platform::runtime
