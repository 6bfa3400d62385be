#include "zorv/qor/osdep/HostLookup.h"

#include <netinet/in.h>
#include <sys/socket.h>

namespace zorv::qor::osdep {

const char* NotResolvedException::what() const noexcept {
  return "Not able to resolve the network name or address";
}

HostLookup::HostLookup(const WideString& name, int flags) : flags_(flags), result_(nullptr) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_family = (flags & AddressFamilyIPv4Only) ? AF_INET : AF_UNSPEC;
  hints.ai_flags = (flags & RequestCanonicalName) ? AI_CANONNAME : 0;
  if (getaddrinfo(NarrowString(name).CStr(), nullptr, &hints, &result_) != 0) {
    result_ = nullptr;
    ZORV_THROW(NotResolvedException());
  }
}

HostLookup::~HostLookup() {
  if (result_ != nullptr) freeaddrinfo(result_);
}

Vector<IPAddress> HostLookup::GetAddresses() const {
  Vector<IPAddress> addresses;
  for (const addrinfo* entry = result_; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_addr == nullptr) continue;
    try {
      addresses.PushBack(IPAddress::FromSocketAddress(entry->ai_addr, entry->ai_addrlen));
    } catch (const exception::InvalidArgument&) {
      // An address family this type does not hold.
    }
  }
  return addresses;
}

Vector<WideString> HostLookup::GetCanonicalNames() const {
  Vector<WideString> names;
  for (const addrinfo* entry = result_; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_canonname != nullptr) names.PushBack(WideString(entry->ai_canonname));
  }
  return names;
}

}  // namespace zorv::qor::osdep
