/*
 * Counts open connections in total and by client address, and picks a waiting connection to give
 * up when the total is reached. Admit and Release change both counts under one mutex, so they stay
 * in step. ChooseEviction touches no limiter: it works on the lists it is given, such as a copy
 * from ByAddress.
 */
#include "platform/host/ConnectionLimiter.h"

#include <algorithm>
#include <functional>
#include <string_view>

namespace ws::platform::runtime {

// A limit of 0 becomes 1. Admit relies on this to keep zero entries out of the map.
ConnectionLimiter::ConnectionLimiter(unsigned total, unsigned perAddress)
    : total_(std::max(1u, total)), perAddress_(std::max(1u, perAddress)) {}

std::size_t ConnectionLimiter::Hash::operator()(const ClientAddress& a) const {
  return std::hash<std::string_view>()(
      std::string_view(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size()));
}

ConnectionLimiter::Verdict ConnectionLimiter::Admit(const ClientAddress& address, unsigned extra) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Tested before the map is touched, so a refusal here leaves no entry. The sum is widened so
  // that a large extra cannot wrap it.
  if (open_ >= total_ + static_cast<unsigned long long>(extra)) return Verdict::kTotalLimit;
  // Inserts 0 for a new address. As perAddress_ is at least 1, such an entry passes the next test
  // and is raised to 1.
  unsigned& from = byAddress_[address];
  if (from >= perAddress_) return Verdict::kAddressLimit;
  ++from;
  ++open_;
  return Verdict::kAdmitted;
}

void ConnectionLimiter::Release(const ClientAddress& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byAddress_.find(address);
  if (it == byAddress_.end()) return;
  if (--it->second == 0) byAddress_.erase(it);
  if (open_ > 0) --open_;
}

unsigned ConnectionLimiter::Open() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

ConnectionLimiter::Counts ConnectionLimiter::ByAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return byAddress_;
}

unsigned ConnectionLimiter::OpenFrom(const ClientAddress& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = byAddress_.find(address);
  return it == byAddress_.end() ? 0 : it->second;
}

// One pass keeps the best candidate so far: more connections win, and among equals the earlier
// headStart. On a full tie the lower index stays.
std::optional<std::size_t> ChooseEviction(const std::vector<WaitingConnection>& waiting,
                                          const ConnectionLimiter::Counts& counts,
                                          const ClientAddress& newcomer) {
  const auto held = [&counts](const ClientAddress& a) {
    auto it = counts.find(a);
    return it == counts.end() ? 0u : it->second;
  };
  std::optional<std::size_t> chosen;
  unsigned chosenHeld = 0;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const unsigned n = held(waiting[i].address);
    if (!chosen || n > chosenHeld ||
        (n == chosenHeld && waiting[i].headStart < waiting[*chosen].headStart)) {
      chosen = i;
      chosenHeld = n;
    }
  }
  const unsigned mine = held(newcomer);
  // With holders of 3, a newcomer holding 1 gets in (3 > 2) and one holding 2 does not (3 > 3
  // fails). A newcomer holding 0 needs no such lead.
  if (chosen && (mine == 0 || chosenHeld > mine + 1)) return chosen;
  return std::nullopt;
}

}  // namespace ws::platform::runtime
