#include "platform/host/HttpDate.h"

#include <cstdint>
#include <cstring>

namespace ws::platform::runtime {

namespace {

constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::size_t kLength = 29;  // "Sun, 06 Nov 1994 08:49:37 GMT"

void PutTwo(char* at, unsigned value) {
  at[0] = static_cast<char>('0' + value / 10 % 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// Writes the kLength characters of seconds' date to out.
void Format(std::time_t seconds, char* out) {
  const std::int64_t t = seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
  const std::int64_t days = t / 86400;
  const auto ofDay = static_cast<unsigned>(t % 86400);
  // The civil date of a day count (proleptic Gregorian calendar), counted
  // in eras of 400 years from 0000-03-01.
  const std::int64_t z = days + 719468;
  const std::int64_t era = z / 146097;
  const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;  // 0 = March
  const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
  const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
  const auto year = static_cast<unsigned>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));

  std::memcpy(out, kDays[days % 7], 3);
  std::memcpy(out + 3, ", ", 2);
  PutTwo(out + 5, day);
  out[7] = ' ';
  std::memcpy(out + 8, kMonths[month - 1], 3);
  out[11] = ' ';
  PutTwo(out + 12, year / 100);
  PutTwo(out + 14, year % 100);
  out[16] = ' ';
  PutTwo(out + 17, ofDay / 3600);
  out[19] = ':';
  PutTwo(out + 20, ofDay / 60 % 60);
  out[22] = ':';
  PutTwo(out + 23, ofDay % 60);
  std::memcpy(out + 25, " GMT", 4);
}

}  // namespace

std::string FormatHttpDate(std::time_t seconds) {
  char text[kLength];
  Format(seconds, text);
  return std::string(text, kLength);
}

const char* CurrentHttpDate() {
  thread_local std::time_t formatted = -1;
  thread_local char text[kLength + 1] = {};
  const std::time_t now = std::time(nullptr);
  if (now != formatted) {
    Format(now, text);
    formatted = now;
  }
  return text;
}

}  // namespace ws::platform::runtime
