// A budget of failed password checks per client address, so that a guesser is
// turned away cheaply (429) without touching clients at other addresses. Each
// address holds a leaky bucket: a failure adds one, the level drains at
// `failures` per `window`, and at `failures` the address must wait. The table
// of addresses has a fixed capacity. Time comes from the caller, never from a
// clock of its own. Thread safety: every member may be called from several
// threads at once.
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
    std::size_t maxAddresses = 4096;  // entries kept at most
  };

  FailureBudget() : FailureBudget(Limits{}) {}
  explicit FailureBudget(const Limits& limits);

  // Nothing when address may try a password now; otherwise the whole seconds
  // (at least 1) after which it may try again.
  std::optional<std::chrono::seconds> RetryAfter(const ClientAddress& address, TimePoint now) const;

  // Takes one try from address's budget before a password check: nothing
  // when it was taken, else what RetryAfter gives (and nothing is taken).
  // When the table is full, the entry with the least debt left is dropped to
  // make room.
  std::optional<std::chrono::seconds> Charge(const ClientAddress& address, TimePoint now);

  // Gives back a try taken by Charge whose password turned out right.
  void Refund(const ClientAddress& address, TimePoint now);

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
  std::optional<std::chrono::seconds> WaitFor(double level) const;

  Limits limits_;
  double perSecond_;
  mutable std::mutex mutex_;
  std::unordered_map<ClientAddress, Bucket, Hash> buckets_;
};

}  // namespace ws::platform::runtime
