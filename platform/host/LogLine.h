// wshost's log: whole lines to standard error, and the access-log line of
// a request with the request's text made safe to log. Every function may be
// called from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace ws::platform::runtime {

// Writes one line (a line end is added) to standard error; lines of
// different threads never interleave.
void LogLine(const std::string& line);

// text with printable ASCII (0x21-0x7E) kept and every other byte as %XX
// (upper-case hex), so that a request cannot forge log lines.
std::string LogSafe(std::string_view text);

// text in double quotes, printable ASCII and spaces kept, quotes,
// backslashes, '%' and every other byte as %XX: the reason text of the
// access log.
std::string LogQuoted(std::string_view text);

// What the access log records of one answered request.
struct AccessRecord {
  std::string_view method;
  std::string_view path;  // raw, without the query
  int status = 0;
  std::string_view user;    // empty: no verified user
  std::string_view reason;  // empty: no Reason-Phrase
  std::size_t bodySize = 0;
  std::chrono::nanoseconds elapsed{0};
};

// "access: METHOD PATH STATUS USER REASON SIZE TIMEms": method, path and
// user through LogSafe, the reason through LogQuoted, "-" for an empty
// user or reason, the time in milliseconds with three decimals (rounded
// to nearest, ties to even, as printf's "%.3f" shows the double
// elapsed / 1e6 ms).
std::string AccessLine(const AccessRecord& record);

}  // namespace ws::platform::runtime
