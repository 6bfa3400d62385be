// The count of wshost's open connections, in all and per client address,
// kept by the accepting thread: a connection is counted when it is admitted
// (before libmicrohttpd sees its descriptor) and given back when it closes.
// libmicrohttpd is never left to refuse a connection itself, because a
// refusal inside it can leave its request threads waiting on each other for
// good. Addresses are grouped as ClientAddress groups them (IPv6 by /64).
// Thread safety: every member may be called from several threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/host/FailureBudget.h"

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

  struct Hash {
    std::size_t operator()(const ClientAddress& a) const;
  };
  using Counts = std::unordered_map<ClientAddress, unsigned, Hash>;
  // A copy of the connections counted now by address (no zero entries).
  Counts ByAddress() const;

 private:
  const unsigned total_;
  const unsigned perAddress_;
  mutable std::mutex mutex_;
  unsigned open_ = 0;
  Counts byAddress_;  // no zero entries
};

// A connection that has waited for its request head since headStart.
struct WaitingConnection {
  ClientAddress address;
  std::chrono::steady_clock::time_point headStart;
};

// At the total limit, which of waiting a newcomer from newcomer may take the
// place of, given the connections counted by address: one of the address
// that holds the most (the longest waiting of those), and only if that
// address holds more than the newcomer's would with it, or the newcomer's
// holds none. So a client with few connections gets in at the expense of
// one with many, while addresses with many cannot take each other's places.
// Returns its index, or nothing.
std::optional<std::size_t> ChooseEviction(const std::vector<WaitingConnection>& waiting,
                                          const ConnectionLimiter::Counts& counts,
                                          const ClientAddress& newcomer);

}  // namespace ws::platform::runtime
