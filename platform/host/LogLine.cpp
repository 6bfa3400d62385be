#include "platform/host/LogLine.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <thread>

namespace ws::platform::runtime {

namespace {

// A line of at most PIPE_BUF bytes leaves in one write(2), which the kernel
// keeps whole on a pipe, a file and a terminal: request threads log side by
// side without waiting for each other. A longer line may be split on a full
// pipe, so it keeps every other line out until it is written. The writers
// of short lines count themselves in with a slot of their own (a cache line
// no other thread writes, while there are no more threads than slots); the
// writer of a long line closes the gate, waits until every slot is empty,
// and writes alone.
constexpr std::size_t kSlots = 64;

struct alignas(64) Slot {
  std::atomic<unsigned> writers{0};
};

Slot slots[kSlots];
std::atomic<bool> gateClosed{false};
// Held by the writer of a long line, and by short lines that found the gate
// closed (they wait for the long one).
std::mutex longLine;

Slot& OwnSlot() {
  static std::atomic<std::size_t> next{0};
  thread_local Slot& slot = slots[next.fetch_add(1, std::memory_order_relaxed) % kSlots];
  return slot;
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

void WriteShortLine(std::string_view text) {
  Slot& slot = OwnSlot();
  // Sequentially consistent on both sides: either this writer sees the gate
  // closed, or the long line's writer sees this slot taken.
  slot.writers.fetch_add(1, std::memory_order_seq_cst);
  if (!gateClosed.load(std::memory_order_seq_cst)) {
    WriteToStandardError(text);
    slot.writers.fetch_sub(1, std::memory_order_release);
    return;
  }
  slot.writers.fetch_sub(1, std::memory_order_release);
  std::lock_guard<std::mutex> lock(longLine);
  WriteToStandardError(text);
}

void WriteLongLine(std::string_view text) {
  std::lock_guard<std::mutex> lock(longLine);
  gateClosed.store(true, std::memory_order_seq_cst);
  for (Slot& slot : slots) {
    while (slot.writers.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  }
  WriteToStandardError(text);
  gateClosed.store(false, std::memory_order_release);
}

constexpr char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, unsigned char byte) {
  const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 0xF]};
  out.append(escaped, sizeof escaped);
}

void AppendLogSafe(std::string& out, std::string_view text) {
  // Runs of printable bytes are appended whole.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x21 || u > 0x7E) {
      out.append(text.data() + start, i - start);
      AppendEscaped(out, u);
      start = i + 1;
    }
  }
  out.append(text.data() + start, text.size() - start);
}

void AppendLogQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '"' || c == '\\' || c == '%') {
      AppendEscaped(out, u);
    } else {
      out += c;
    }
  }
  out += '"';
}

void AppendDecimal(std::string& out, std::uint64_t value, int minDigits = 1) {
  char digits[20];
  int n = 20;
  do {
    digits[--n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 || 20 - n < minDigits);
  out.append(digits + n, static_cast<std::size_t>(20 - n));
}

// The thousandths of a millisecond that "%.3f" shows for the double
// elapsed / 1e6: the nearest to the double's exact value, ties to even. The
// double lies within a nanosecond of the exact quotient, so the answer is
// micros or micros + 1; the single rounding of fma tells on which side of
// the half-way point the double falls.
std::uint64_t RoundedMicroseconds(std::chrono::nanoseconds elapsed) {
  const auto nanos = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
  const double ms = static_cast<double>(nanos) / 1e6;
  const std::uint64_t micros = nanos / 1000;
  const double past = std::fma(ms, 1000.0, -(static_cast<double>(micros) + 0.5));
  if (past > 0) return micros + 1;
  if (past < 0) return micros;
  return micros % 2 == 0 ? micros : micros + 1;
}

}  // namespace

std::string LogSafe(std::string_view text) {
  std::string out;
  AppendLogSafe(out, text);
  return out;
}

std::string LogQuoted(std::string_view text) {
  std::string out;
  AppendLogQuoted(out, text);
  return out;
}

void LogLine(const std::string& line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  if (text.size() <= PIPE_BUF) {
    WriteShortLine(text);
  } else {
    WriteLongLine(text);
  }
}

std::string AccessLine(const AccessRecord& record) {
  std::string out;
  out.reserve(64 + record.method.size() + record.path.size() + record.user.size() +
              record.reason.size());
  out += "access: ";
  AppendLogSafe(out, record.method);
  out += ' ';
  AppendLogSafe(out, record.path);
  out += ' ';
  if (record.status < 0) out += '-';
  AppendDecimal(out,
                static_cast<std::uint64_t>(std::abs(static_cast<std::int64_t>(record.status))));
  out += ' ';
  if (record.user.empty()) {
    out += '-';
  } else {
    AppendLogSafe(out, record.user);
  }
  out += ' ';
  if (record.reason.empty()) {
    out += '-';
  } else {
    AppendLogQuoted(out, record.reason);
  }
  out += ' ';
  AppendDecimal(out, record.bodySize);
  out += ' ';
  const std::uint64_t micros = RoundedMicroseconds(record.elapsed);
  AppendDecimal(out, micros / 1000);
  out += '.';
  AppendDecimal(out, micros % 1000, 3);
  out += "ms";
  return out;
}

}  // namespace ws::platform::runtime
