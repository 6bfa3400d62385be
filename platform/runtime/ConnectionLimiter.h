// The count of wshost's open connections, in all and per client address,
// kept by the accepting thread: a connection is counted when it is admitted
// (before libmicrohttpd sees its descriptor) and given back when it closes.
// libmicrohttpd is never left to refuse a connection itself, because a
// refusal inside it can leave its request threads waiting on each other for
// good. Addresses are grouped as ClientAddress groups them (IPv6 by /64).
// Thread safety: every member may be called from several threads at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <unordered_map>

#include "platform/runtime/FailureBudget.h"

namespace ws::platform::runtime {

class ConnectionLimiter {
 public:
  enum class Verdict { kAdmitted, kTotalLimit, kAddressLimit };

  // total: open connections in all; perAddress: from one address (both at
  // least 1).
  ConnectionLimiter(unsigned total, unsigned perAddress);

  // Counts a new connection from address, unless that would pass a limit.
  // extra raises the total limit for this call: the host passes the
  // connections it is closing to make room, which are still counted until
  // they are gone.
  Verdict Admit(const ClientAddress& address, unsigned extra = 0);

  // Gives back a connection Admit counted. A release without an admission
  // is ignored, so that the counts can never wrap.
  void Release(const ClientAddress& address);

  unsigned Total() const { return total_; }
  unsigned PerAddress() const { return perAddress_; }

  // Connections counted now, in all and from address.
  unsigned Open() const;
  unsigned OpenFrom(const ClientAddress& address) const;

 private:
  struct Hash {
    std::size_t operator()(const ClientAddress& a) const;
  };

  const unsigned total_;
  const unsigned perAddress_;
  mutable std::mutex mutex_;
  unsigned open_ = 0;
  std::unordered_map<ClientAddress, unsigned, Hash> byAddress_;  // no zero entries
};

}  // namespace ws::platform::runtime
