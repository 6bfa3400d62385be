// A budget of failed password checks per client address, so that a guesser is
// turned away cheaply (429) without touching clients at other addresses. Each
// address holds a leaky bucket: a failure adds one, the level drains at
// `failures` per `window`, and at `failures` the address must wait. Beside
// them one shared bucket of the same kind bounds the failed checks of all
// addresses together that have had no right password lately, so that guesses
// from very many addresses cannot keep every request thread busy with key
// derivations; an address with a recent right password is outside it. The
// tables of addresses have a fixed capacity. Time comes from the caller, never
// from a clock of its own. Thread safety: every member may be called from
// several threads at once.
#pragma once

#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace ws::platform::runtime {

// A client address as the budget counts it: an IPv4 address (an IPv4-mapped
// IPv6 address is the same), or the /64 network of an IPv6 address, since
// one IPv6 client easily holds a whole /64. Other families map to one shared
// key.
struct ClientAddress {
  std::array<std::uint8_t, 17> bytes{};  // family tag, then the address bytes

  // The key of addr (nullptr gives the shared key of unknown addresses).
  static ClientAddress From(const sockaddr* addr);
  bool operator==(const ClientAddress& other) const { return bytes == other.bytes; }
};

class FailureBudget {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  struct Limits {
    unsigned failures = 10;  // allowed in a burst, and per window
    std::chrono::seconds window{60};
    std::size_t maxAddresses = 4096;  // entries kept at most, in each table
    // The shared bucket: allFailures in a burst, and per allWindow.
    unsigned allFailures = 20;
    std::chrono::seconds allWindow{2};
    // How long a right password keeps its address outside the shared bucket.
    std::chrono::seconds trustFor{900};
  };

  FailureBudget() : FailureBudget(Limits{}) {}
  explicit FailureBudget(const Limits& limits);

  // Nothing when address may try a password now; otherwise the whole seconds
  // (at least 1) after which it may try again.
  std::optional<std::chrono::seconds> RetryAfter(const ClientAddress& address, TimePoint now) const;

  // Takes one try from address's budget (and, for an address without a
  // recent right password, from the shared one) before a password check:
  // nothing when it was taken, else the whole seconds (at least 1) until
  // there is room again (and nothing is taken). When the table is full, the
  // entry with the least debt left is dropped to make room.
  std::optional<std::chrono::seconds> Charge(const ClientAddress& address, TimePoint now);

  // Gives back a try taken by Charge whose password turned out right.
  void Refund(const ClientAddress& address, TimePoint now);

  // Notes a right password from address: for trustFor from now it is outside
  // the shared bucket. When the table is full, the oldest note is dropped.
  void Trust(const ClientAddress& address, TimePoint now);

  // Entries held (for tests).
  std::size_t Size() const;

 private:
  struct Hash {
    std::size_t operator()(const ClientAddress& a) const;
  };
  struct Bucket {
    double level = 0;  // failures not yet drained
    TimePoint updated;
  };

  double Drained(const Bucket& bucket, TimePoint now) const;
  double SharedDrained(TimePoint now) const;
  std::optional<std::chrono::seconds> WaitFor(double level) const;
  // With mutex_ held.
  bool Trusted(const ClientAddress& address, TimePoint now) const;

  Limits limits_;
  double perSecond_;
  double sharedPerSecond_;
  mutable std::mutex mutex_;
  std::unordered_map<ClientAddress, Bucket, Hash> buckets_;
  Bucket shared_;
  std::unordered_map<ClientAddress, TimePoint, Hash> trusted_;  // time of the last right password
};

}  // namespace ws::platform::runtime
