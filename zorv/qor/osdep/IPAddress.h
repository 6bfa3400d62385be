// IPAddress: an IPv4 or IPv6 address value (or the empty address), copied
// freely. Addresses compare by family, then by their 4 or 16 address bytes;
// the IPv6 scope id does not take part.
// Thread safety: a plain value; const operations may be shared.
#pragma once

#include <sys/socket.h>

#include <cstdint>

#include "zorv/qor/StringBase.h"

namespace zorv::qor::osdep {

class IPAddress {
 public:
  enum Family : uint8_t { FamilyNone = 0, FamilyIPv4 = 1, FamilyIPv6 = 2 };

  // The empty address: family FamilyNone, bytes 0, scope 0.
  IPAddress() = default;

  // AF_UNSPEC gives the empty address; AF_INET needs length >= 16 (sin_addr),
  // AF_INET6 length >= 28 (sin6_addr and sin6_scope_id). A shorter length or
  // another family raises exception::InvalidArgument.
  static IPAddress FromSocketAddress(const sockaddr* address, socklen_t length);
  // family FamilyIPv4 with exactly 4 bytes or FamilyIPv6 with exactly 16, in
  // network order; anything else raises exception::InvalidArgument.
  static IPAddress FromBytes(int family, const uint8_t* bytes, uint32_t count);

  // Reads dotted IPv4 text ("192.168.0.1": four decimal parts of 0 to 255,
  // digits only) or IPv6 text ("fe80::1", "::ffff:1.2.3.4", groups of 1 to 4
  // hexadecimal digits, at most one "::", a dotted IPv4 address only as the
  // last group) with an optional "%" scope: an interface name known to
  // if_nametoindex or a decimal number. The empty text gives the empty
  // address. Returns false (address unchanged) for any other text.
  static bool TryParse(const WideString& text, IPAddress& address);
  static bool TryParse(const NarrowString& text, IPAddress& address);
  // TryParse, raising exception::InvalidArgument where it returns false.
  static IPAddress Parse(const WideString& text);
  static IPAddress Parse(const NarrowString& text);

  // IPv4 127.x.x.x or IPv6 ::1. False for the empty address.
  bool IsLoopback() const;
  // IPv4 0.0.0.0 or IPv6 ::. False for the empty address.
  bool IsUnspecified() const;
  // The IPv4 address as a number, first byte most significant
  // (127.0.0.1 -> 0x7F000001). Other families raise
  // exception::InvalidOperation.
  uint32_t ToUInt32() const;

  // Text form: dotted IPv4, RFC 5952 IPv6 (with "%" and the scope number
  // when the scope is not 0), "" for the empty address.
  NarrowString ToString() const;

  Family GetFamily() const { return static_cast<Family>(family_); }
  // The address bytes in network order: 4 used for IPv4, 16 for IPv6.
  const uint8_t* Bytes() const { return bytes_; }
  uint32_t ScopeId() const { return scopeId_; }

  // Family first, then the address bytes; scope ignored.
  int Compare(const IPAddress& other) const;
  bool operator==(const IPAddress& other) const { return Compare(other) == 0; }
  bool operator!=(const IPAddress& other) const { return Compare(other) != 0; }
  bool operator<(const IPAddress& other) const { return Compare(other) < 0; }

 private:
  uint8_t bytes_[16] = {};
  uint32_t scopeId_ = 0;
  uint8_t family_ = FamilyNone;
};

}  // namespace zorv::qor::osdep
