// HostLookup: the addresses and canonical names of a host name, resolved
// with getaddrinfo at construction (stream sockets over TCP). The result
// list is owned and released with the object.
// Thread safety: a resolved object may be read from several threads.
#pragma once

#include <netdb.h>

#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/Vector.h"
#include "zorv/qor/osdep/IPAddress.h"

namespace zorv::qor::osdep {

// what() "Not able to resolve the network name or address"; code inherited.
class NotResolvedException : public exception::Exception {
 public:
  const char* what() const noexcept override;
};

class HostLookup {
 public:
  enum Flags : int {
    AddressFamilyIPv4Only = 2,  // IPv4 addresses only (AF_INET)
    RequestCanonicalName = 4,   // ask for the canonical name (AI_CANONNAME)
  };

  // Resolves name. A failed lookup raises NotResolvedException.
  HostLookup(const WideString& name, int flags);
  ~HostLookup();
  HostLookup(const HostLookup&) = delete;
  HostLookup& operator=(const HostLookup&) = delete;

  // The resolved addresses in resolver order (duplicates as the resolver
  // gives them); elements without a usable address are skipped.
  Vector<IPAddress> GetAddresses() const;
  // The canonical names that are present (with RequestCanonicalName).
  Vector<WideString> GetCanonicalNames() const;
  int GetFlags() const { return flags_; }

 private:
  int flags_;
  addrinfo* result_;
};

}  // namespace zorv::qor::osdep
