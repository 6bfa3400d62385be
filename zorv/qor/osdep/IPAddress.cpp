#include "zorv/qor/osdep/IPAddress.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "zorv/qor/Ascii.h"
#include "zorv/qor/Exception.h"

namespace zorv::qor::osdep {
namespace {

bool ParseIPv4(const std::string& text, uint8_t out[4]) {
  int part = 0;
  size_t at = 0;
  while (part < 4) {
    size_t digits = 0;
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return false;
    out[part++] = static_cast<uint8_t>(value);
    if (part < 4) {
      if (at >= text.size() || text[at] != '.') return false;
      ++at;
    }
  }
  return at == text.size();
}

// Splits text at ':'; an empty text has no groups.
std::vector<std::string> SplitGroups(const std::string& text) {
  std::vector<std::string> groups;
  if (text.empty()) return groups;
  size_t start = 0;
  for (;;) {
    const size_t colon = text.find(':', start);
    groups.push_back(
        text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return groups;
}

// Appends the bytes of groups; the last group of the address may be dotted
// IPv4. False for an empty or malformed group.
bool GroupBytes(const std::vector<std::string>& groups, bool holdsLastGroup,
                std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < groups.size(); ++i) {
    const std::string& group = groups[i];
    if (group.empty()) return false;
    if (group.size() > 4) {
      uint8_t v4[4];
      if (!holdsLastGroup || i + 1 != groups.size() || !ParseIPv4(group, v4)) return false;
      bytes.insert(bytes.end(), v4, v4 + 4);
      continue;
    }
    unsigned value = 0;
    for (char c : group) {
      const int digit = zorv::qor::HexValue(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
  }
  return true;
}

bool ParseDecimalScope(const std::string& text, uint32_t& scope) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  scope = static_cast<uint32_t>(value);
  return true;
}

bool ParseIPv6(std::string text, uint8_t out[16], uint32_t& scope) {
  scope = 0;
  const size_t percent = text.rfind('%');
  if (percent != std::string::npos) {
    const std::string name = text.substr(percent + 1);
    if (name.empty()) return false;
    const unsigned index = if_nametoindex(name.c_str());
    if (index != 0)
      scope = index;
    else if (!ParseDecimalScope(name, scope))
      return false;
    text.erase(percent);
  }
  const size_t gap = text.find("::");
  std::vector<uint8_t> head, tail;
  if (gap == std::string::npos) {
    if (!GroupBytes(SplitGroups(text), true, head) || head.size() != 16) return false;
  } else {
    if (text.find("::", gap + 1) != std::string::npos) return false;
    if (!GroupBytes(SplitGroups(text.substr(0, gap)), false, head)) return false;
    if (!GroupBytes(SplitGroups(text.substr(gap + 2)), true, tail)) return false;
    // "::" stands for at least one group of zeros.
    if (head.size() + tail.size() > 14) return false;
  }
  std::memset(out, 0, 16);
  if (!head.empty()) std::memcpy(out, head.data(), head.size());
  if (!tail.empty()) std::memcpy(out + 16 - tail.size(), tail.data(), tail.size());
  return true;
}

}  // namespace

IPAddress IPAddress::FromSocketAddress(const sockaddr* address, socklen_t length) {
  if (address == nullptr) ZORV_THROW(exception::InvalidArgument());
  IPAddress result;
  switch (address->sa_family) {
    case AF_UNSPEC:
      return result;
    case AF_INET: {
      if (length < static_cast<socklen_t>(sizeof(sockaddr_in)))
        ZORV_THROW(exception::InvalidArgument());
      sockaddr_in v4;
      std::memcpy(&v4, address, sizeof v4);
      std::memcpy(result.bytes_, &v4.sin_addr, 4);
      result.family_ = FamilyIPv4;
      return result;
    }
    case AF_INET6: {
      if (length < static_cast<socklen_t>(sizeof(sockaddr_in6)))
        ZORV_THROW(exception::InvalidArgument());
      sockaddr_in6 v6;
      std::memcpy(&v6, address, sizeof v6);
      std::memcpy(result.bytes_, &v6.sin6_addr, 16);
      result.scopeId_ = v6.sin6_scope_id;
      result.family_ = FamilyIPv6;
      return result;
    }
    default:
      ZORV_THROW(exception::InvalidArgument());
  }
}

IPAddress IPAddress::FromBytes(int family, const uint8_t* bytes, uint32_t count) {
  IPAddress result;
  if (bytes != nullptr && family == FamilyIPv4 && count == 4) {
    result.family_ = FamilyIPv4;
  } else if (bytes != nullptr && family == FamilyIPv6 && count == 16) {
    result.family_ = FamilyIPv6;
  } else {
    ZORV_THROW(exception::InvalidArgument());
  }
  std::memcpy(result.bytes_, bytes, count);
  return result;
}

bool IPAddress::TryParse(const NarrowString& text, IPAddress& address) {
  const std::string value(text.CStr(), text.Length());
  if (value.size() != std::strlen(value.c_str())) return false;  // embedded zero
  if (value.empty()) {
    address = IPAddress();
    return true;
  }
  IPAddress parsed;
  if (value.find(':') != std::string::npos && ParseIPv6(value, parsed.bytes_, parsed.scopeId_)) {
    parsed.family_ = FamilyIPv6;
    address = parsed;
    return true;
  }
  if (value.find('.') != std::string::npos && ParseIPv4(value, parsed.bytes_)) {
    parsed.family_ = FamilyIPv4;
    parsed.scopeId_ = 0;
    address = parsed;
    return true;
  }
  return false;
}

bool IPAddress::TryParse(const WideString& text, IPAddress& address) {
  for (uint32_t i = 0; i < text.Length(); ++i) {
    if (text[i] <= 0 || text[i] > 0x7E) return false;  // addresses are ASCII
  }
  return TryParse(NarrowString(text), address);
}

IPAddress IPAddress::Parse(const WideString& text) {
  IPAddress address;
  if (!TryParse(text, address)) ZORV_THROW(exception::InvalidArgument());
  return address;
}

IPAddress IPAddress::Parse(const NarrowString& text) {
  IPAddress address;
  if (!TryParse(text, address)) ZORV_THROW(exception::InvalidArgument());
  return address;
}

bool IPAddress::IsLoopback() const {
  if (family_ == FamilyIPv4) return bytes_[0] == 127;
  if (family_ == FamilyIPv6) {
    static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return std::memcmp(bytes_, kLoopback, 16) == 0;
  }
  return false;
}

bool IPAddress::IsUnspecified() const {
  static const uint8_t kZero[16] = {};
  if (family_ == FamilyIPv4) return std::memcmp(bytes_, kZero, 4) == 0;
  if (family_ == FamilyIPv6) return std::memcmp(bytes_, kZero, 16) == 0;
  return false;
}

uint32_t IPAddress::ToUInt32() const {
  if (family_ != FamilyIPv4) ZORV_THROW(exception::InvalidOperation());
  return (uint32_t{bytes_[0]} << 24) | (uint32_t{bytes_[1]} << 16) | (uint32_t{bytes_[2]} << 8) |
         uint32_t{bytes_[3]};
}

NarrowString IPAddress::ToString() const {
  char buffer[INET6_ADDRSTRLEN + 16] = {};
  if (family_ == FamilyIPv4) {
    inet_ntop(AF_INET, bytes_, buffer, sizeof buffer);
  } else if (family_ == FamilyIPv6) {
    inet_ntop(AF_INET6, bytes_, buffer, sizeof buffer);
    if (scopeId_ != 0) {
      const size_t used = std::strlen(buffer);
      std::snprintf(buffer + used, sizeof buffer - used, "%%%u", scopeId_);
    }
  }
  return NarrowString(buffer);
}

int IPAddress::Compare(const IPAddress& other) const {
  if (family_ != other.family_) return family_ < other.family_ ? -1 : 1;
  const size_t size = family_ == FamilyIPv4 ? 4 : family_ == FamilyIPv6 ? 16 : 0;
  if (size == 0) return 0;
  const int result = std::memcmp(bytes_, other.bytes_, size);
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

}  // namespace zorv::qor::osdep
