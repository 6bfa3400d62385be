#include "platform/host/LogLine.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <shared_mutex>

namespace ws::platform::runtime {

namespace {

// Held shared while a line of at most PIPE_BUF bytes is written and
// exclusively for a longer one (see LogLine).
std::shared_mutex& LogLock() {
  static std::shared_mutex lock;
  return lock;
}

// Writes all of text to standard error; gives up on an error other than an
// interruption (nobody is left to tell).
void WriteToStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string LogSafe(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::string LogQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '"' || c == '\\' || c == '%') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void LogLine(const std::string& line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  // A line of at most PIPE_BUF bytes leaves in one write(2), which the kernel
  // keeps whole on a pipe, a file and a terminal: request threads log side by
  // side without waiting for each other. A longer line may be split on a full
  // pipe, so it keeps every other line out until it is written.
  if (text.size() <= PIPE_BUF) {
    std::shared_lock<std::shared_mutex> lock(LogLock());
    WriteToStandardError(text);
  } else {
    std::unique_lock<std::shared_mutex> lock(LogLock());
    WriteToStandardError(text);
  }
}

std::string AccessLine(const AccessRecord& record) {
  const double ms = std::chrono::duration<double, std::milli>(record.elapsed).count();
  char size[64];
  std::snprintf(size, sizeof size, " %zu %.3fms", record.bodySize, ms);
  return "access: " + LogSafe(record.method) + " " + LogSafe(record.path) + " " +
         std::to_string(record.status) + " " + (record.user.empty() ? "-" : LogSafe(record.user)) +
         " " + (record.reason.empty() ? "-" : LogQuoted(record.reason)) + size;
}

}  // namespace ws::platform::runtime
