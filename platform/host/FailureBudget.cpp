/*
 * Meters password tries with leaky buckets that are drained lazily: a bucket stores a level and
 * the time it was valid, and the leak since then is computed whenever it is read, so no timer is
 * needed. Charge takes a try before the password is checked, from the shared bucket and from the
 * address's own. After a right password Refund gives the try back and Trust exempts the address
 * from the shared bucket. Refund has to come before Trust, as it decides by the trust at that
 * moment whether the shared bucket is credited. One mutex guards both tables and the shared
 * bucket.
 */
#include "platform/host/FailureBudget.h"

#include <netinet/in.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ws::platform::runtime {
namespace {

using TimePoint = FailureBudget::TimePoint;

// Ten failures per 60 s give 1/6 per second. Raising both operands to at least 1 keeps the rate
// above zero and finite, which Wait needs because it divides by it.
double PerSecond(unsigned count, std::chrono::seconds window) {
  return static_cast<double>(std::max(1u, count)) /
         static_cast<double>(std::max<std::chrono::seconds::rep>(1, window.count()));
}

double DrainedLevel(double level, TimePoint updated, TimePoint now, double perSecond) {
  double elapsed = std::chrono::duration<double>(now - updated).count();
  // A now earlier than the last update counts as no time passed; a negative elapsed would raise
  // the level.
  if (elapsed < 0) elapsed = 0;
  return std::max(0.0, level - elapsed * perSecond);
}

// Nothing when a bucket at level holds one more of capacity; otherwise the
// whole seconds until it does.
std::optional<std::chrono::seconds> Wait(double level, unsigned capacity, double perSecond) {
  // With capacity 10 at 1/6 per second, level 10 has an excess of 1 and waits 6 s. After 5.5 s the
  // excess is about 0.083, half a second's drain, which is rounded up to 1 s.
  double excess = level + 1 - static_cast<double>(capacity);
  // A small tolerance, so that a level drained to exactly the limit (up to
  // rounding) counts as room for one more.
  if (excess <= 1e-9) return std::nullopt;
  auto seconds = static_cast<std::chrono::seconds::rep>(std::ceil(excess / perSecond - 1e-9));
  return std::chrono::seconds(std::max<std::chrono::seconds::rep>(1, seconds));
}

}  // namespace

ClientAddress ClientAddress::From(const sockaddr* addr) {
  // All bytes start at zero, so the unused tail compares equal and unknown families share the key
  // with tag 0.
  ClientAddress key;
  if (addr == nullptr) return key;
  if (addr->sa_family == AF_INET) {
    const auto* a4 = reinterpret_cast<const sockaddr_in*>(addr);
    key.bytes[0] = 4;
    std::memcpy(&key.bytes[1], &a4->sin_addr, 4);
  } else if (addr->sa_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(addr);
    const std::uint8_t* b = a6->sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a6->sin6_addr)) {
      key.bytes[0] = 4;
      // A mapped address carries its IPv4 bytes last, from offset 12, in the same network order as
      // sin_addr, so both forms give one key.
      std::memcpy(&key.bytes[1], b + 12, 4);
    } else {
      key.bytes[0] = 6;
      std::memcpy(&key.bytes[1], b, 8);
    }
  }
  return key;
}

std::size_t FailureBudget::Hash::operator()(const ClientAddress& a) const {
  // FNV-1a; the keys are not secret and the table is bounded, so a plain
  // hash does. 64-bit arithmetic on every width, folded into size_t.
  std::uint64_t h = 1469598103934665603ULL;
  for (std::uint8_t b : a.bytes) h = (h ^ b) * 1099511628211ULL;
  return static_cast<std::size_t>(h ^ (h >> 32));
}

FailureBudget::FailureBudget(const Limits& limits)
    : limits_(limits),
      perSecond_(PerSecond(limits.failures, limits.window)),
      sharedPerSecond_(PerSecond(limits.allFailures, limits.allWindow)) {
  // The rates were computed from the unclamped limits, but PerSecond applies the same minimum of
  // 1. A table size of at least 1 guarantees that the eviction code finds an entry to erase.
  limits_.failures = std::max(1u, limits_.failures);
  limits_.allFailures = std::max(1u, limits_.allFailures);
  limits_.maxAddresses = std::max<std::size_t>(1, limits_.maxAddresses);
}

double FailureBudget::Drained(const Bucket& bucket, TimePoint now) const {
  return DrainedLevel(bucket.level, bucket.updated, now, perSecond_);
}

double FailureBudget::SharedDrained(TimePoint now) const {
  return DrainedLevel(shared_.level, shared_.updated, now, sharedPerSecond_);
}

std::optional<std::chrono::seconds> FailureBudget::WaitFor(double level) const {
  return Wait(level, limits_.failures, perSecond_);
}

bool FailureBudget::Trusted(const ClientAddress& address, TimePoint now) const {
  auto it = trusted_.find(address);
  // Trust ends at exactly trustFor. An expired note may stay in the table until Trust needs the
  // room.
  return it != trusted_.end() && now - it->second < limits_.trustFor;
}

std::optional<std::chrono::seconds> FailureBudget::RetryAfter(const ClientAddress& address,
                                                              TimePoint now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = buckets_.find(address);
  // No entry means no debt. Only the address's own bucket is looked at here, so Charge can still
  // refuse because of the shared one.
  if (it == buckets_.end()) return std::nullopt;
  return WaitFor(Drained(it->second, now));
}

std::optional<std::chrono::seconds> FailureBudget::Charge(const ClientAddress& address,
                                                          TimePoint now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The shared bucket first: a flood from new addresses is turned away
  // before it churns the table of addresses.
  const bool shared = !Trusted(address, now);
  // Kept in a local and written back only after the address's own bucket has agreed, so a refusal
  // by either bucket takes nothing from the other.
  const double sharedLevel = shared ? SharedDrained(now) : 0;
  if (shared) {
    if (std::optional<std::chrono::seconds> wait =
            Wait(sharedLevel, limits_.allFailures, sharedPerSecond_)) {
      return wait;
    }
  }
  auto it = buckets_.find(address);
  if (it == buckets_.end()) {
    if (buckets_.size() >= limits_.maxAddresses) {
      for (auto e = buckets_.begin(); e != buckets_.end();) {
        // A fully drained entry behaves just like a missing one, so dropping it loses nothing.
        e = Drained(e->second, now) <= 0 ? buckets_.erase(e) : std::next(e);
      }
    }
    if (buckets_.size() >= limits_.maxAddresses) {
      auto least =
          std::min_element(buckets_.begin(), buckets_.end(), [&](const auto& a, const auto& b) {
            // Stored levels date from different moments, so they are compared only after draining
            // both to now.
            return Drained(a.second, now) < Drained(b.second, now);
          });
      buckets_.erase(least);
    }
    it = buckets_.emplace(address, Bucket{0, now}).first;
  }
  Bucket& bucket = it->second;
  double level = Drained(bucket, now);
  if (std::optional<std::chrono::seconds> wait = WaitFor(level)) return wait;
  bucket.level = level + 1;
  bucket.updated = now;
  if (shared) shared_ = Bucket{sharedLevel + 1, now};
  return std::nullopt;
}

void FailureBudget::Refund(const ClientAddress& address, TimePoint now) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Trusted(address, now)) shared_ = Bucket{std::max(0.0, SharedDrained(now) - 1), now};
  auto it = buckets_.find(address);
  // The entry may have been evicted since the Charge; its debt went with it.
  if (it == buckets_.end()) return;
  it->second.level = std::max(0.0, Drained(it->second, now) - 1);
  it->second.updated = now;
}

void FailureBudget::Trust(const ClientAddress& address, TimePoint now) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = trusted_.find(address);
  // Renewing a note needs no room, so it must not evict another address.
  if (it != trusted_.end()) {
    it->second = now;
    return;
  }
  if (trusted_.size() >= limits_.maxAddresses) {
    for (auto e = trusted_.begin(); e != trusted_.end();) {
      e = now - e->second >= limits_.trustFor ? trusted_.erase(e) : std::next(e);
    }
  }
  if (trusted_.size() >= limits_.maxAddresses) {
    trusted_.erase(
        std::min_element(trusted_.begin(), trusted_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; }));
  }
  trusted_.emplace(address, now);
}

std::size_t FailureBudget::Size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counts the failure buckets only, not the notes of trusted addresses.
  return buckets_.size();
}

}  // namespace ws::platform::runtime
