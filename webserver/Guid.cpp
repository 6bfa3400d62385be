#include "webserver/Guid.h"

#include <time.h>

#include <cstdlib>
#include <mutex>

#include "webserver/WebServerErrors.h"
#include "zorv/qor/Timestamp.h"
#include "zorv/qor/osdep/HostInfo.h"
#include "zorv/qor/osdep/Sleep.h"

namespace ws::runtime::sysAdmin {

namespace {

// 1601-01-01 to 1904-01-01 in seconds.
constexpr std::int64_t kSeconds1601To1904 = 9561628800LL;

std::int64_t MonotonicTicks() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return (static_cast<std::int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec) / 100;
}

// Wall-clock time minus monotonic time, in 100-ns units since 1601.
std::int64_t TimeOffset() {
  static const std::int64_t offset = [] {
    zorv::qor::Timestamp now = zorv::qor::CurrentTime();
    now += zorv::qor::Timestamp::FromSeconds(kSeconds1601To1904);
    const std::int64_t wall = zorv::qor::TimestampToInteger(now, zorv::qor::kTimeUnitTicks100ns,
                                                            zorv::qor::kRoundTowardZero, nullptr);
    return wall - MonotonicTicks();
  }();
  return offset;
}

struct GeneratorState {
  std::mutex lock;
  std::int64_t lastTime = 0;
  std::uint16_t clockSequence = 0;
};

GeneratorState& State() {
  static GeneratorState state;
  return state;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseMac(const std::string& text, GuidNode& node) {
  if (text.size() != 17) return false;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t at = i * 3;
    if (i > 0 && text[at - 1] != ':') return false;
    const int high = HexDigit(text[at]);
    const int low = HexDigit(text[at + 1]);
    if (high < 0 || low < 0) return false;
    node[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

std::vector<std::string> HostMacAddresses() {
  std::vector<std::string> result;
  auto macs = zorv::qor::osdep::GetMacAddresses(zorv::qor::osdep::GetHostInfo(true));
  for (const auto& mac : macs) {
    std::string narrow;
    for (std::uint32_t i = 0; i < mac.Length(); ++i) narrow += static_cast<char>(mac[i]);
    result.push_back(narrow);
  }
  return result;
}

}  // namespace

Guid ComposeGuid(std::uint64_t timestamp, std::uint16_t clockSequence, const GuidNode& node) {
  Guid guid{};
  const std::uint32_t timeLow = static_cast<std::uint32_t>(timestamp);
  const std::uint16_t timeMid = static_cast<std::uint16_t>(timestamp >> 32);
  const std::uint16_t timeHigh = static_cast<std::uint16_t>((timestamp >> 48) | 0x1000);
  for (int i = 0; i < 4; ++i) guid[i] = static_cast<std::uint8_t>(timeLow >> (8 * i));
  guid[4] = static_cast<std::uint8_t>(timeMid);
  guid[5] = static_cast<std::uint8_t>(timeMid >> 8);
  guid[6] = static_cast<std::uint8_t>(timeHigh);
  guid[7] = static_cast<std::uint8_t>(timeHigh >> 8);
  guid[8] = static_cast<std::uint8_t>(((clockSequence >> 8) & 0x3F) | 0x80);
  guid[9] = static_cast<std::uint8_t>(clockSequence & 0xFF);
  for (int i = 0; i < 6; ++i) guid[10 + i] = node[i];
  return guid;
}

GuidNode NodeFromMacAddresses(const std::vector<std::string>& macAddresses) {
  GuidNode node{};
  for (const std::string& mac : macAddresses) {
    if (mac == "00:00:00:00:00:00") continue;
    if (ParseMac(mac, node)) return node;
    break;
  }
  node[0] = static_cast<std::uint8_t>(std::rand() | 0x80);
  for (int i = 1; i < 6; ++i) node[i] = static_cast<std::uint8_t>(std::rand() & 0xFF);
  return node;
}

Guid GenerateGuid() {
  const std::int64_t offset = TimeOffset();
  std::int64_t now = 0;
  std::uint16_t clockSequence = 0;
  {
    GeneratorState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.lastTime == 0) {
      const int r1 = std::rand();
      const int r2 = std::rand();
      state.clockSequence = static_cast<std::uint16_t>(
          ((static_cast<unsigned>(r1) << 8) + (static_cast<unsigned>(r2) & 0xFFu)) & 0x3FFFu);
      state.lastTime = MonotonicTicks() + offset - 1;
    }
    now = MonotonicTicks() + offset;
    while (now == state.lastTime) {
      zorv::qor::osdep::YieldThread();
      now = MonotonicTicks() + offset;
    }
    if (now < state.lastTime) {
      state.clockSequence = static_cast<std::uint16_t>((state.clockSequence + 1) & 0x3FFF);
    }
    state.lastTime = now;
    clockSequence = state.clockSequence;
  }
  const std::uint64_t timestamp = static_cast<std::uint64_t>(now) + kGuidEpochTo1601;
  return ComposeGuid(timestamp, clockSequence, NodeFromMacAddresses(HostMacAddresses()));
}

std::wstring FormatGuid(const Guid& guid) {
  static const char kDigits[] = "0123456789ABCDEF";
  static const int kOrder[] = {3,  2, 1, 0,  -1, 5,  4,  -1, 7,  6,
                               -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
  std::wstring text = L"{";
  for (int index : kOrder) {
    if (index < 0) {
      text += L'-';
      continue;
    }
    text += static_cast<wchar_t>(kDigits[guid[index] >> 4]);
    text += static_cast<wchar_t>(kDigits[guid[index] & 0x0F]);
  }
  text += L'}';
  return text;
}

std::string NewHostSectionName() {
  const std::wstring text = FormatGuid(GenerateGuid());
  if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') {
    ZORV_THROW(MakeUnexpectedError("Could not generate valid GUID"));
  }
  std::string name = "_";
  for (std::size_t i = 1; i + 1 < text.size(); ++i) name += static_cast<char>(text[i]);
  return name;
}

}  // namespace ws::runtime::sysAdmin
