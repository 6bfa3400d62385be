// Reference counting for the objects that the authentication library stand-in
// hands to its callers. Counts are atomic, so references may be taken and
// dropped on several threads at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace zorv::platform::auth {

// Implements AddRef (slot 0) and Release (slot 1) of Interface. A fresh object
// starts with the given count; when Release drops it to 0 the object is
// destroyed through Destroy, which a derived class overrides (the override
// takes a slot after all of Interface's, so their positions do not move).
// Release on an object whose count is already 0 does nothing.
template <typename Interface>
class RefCounted : public Interface {
 public:
  std::uint32_t AddRef() override { return count_.fetch_add(1, std::memory_order_relaxed) + 1; }

  std::uint32_t Release() override {
    std::uint32_t current = count_.load(std::memory_order_relaxed);
    do {
      if (current == 0) return 0;
    } while (!count_.compare_exchange_weak(current, current - 1, std::memory_order_acq_rel));
    if (current == 1) Destroy();
    return current - 1;
  }

 protected:
  explicit RefCounted(std::uint32_t initialCount) : count_(initialCount) {}
  ~RefCounted() = default;

  virtual void Destroy() = 0;

 private:
  std::atomic<std::uint32_t> count_;
};

}  // namespace zorv::platform::auth
