// Sequentially consistent 32-bit atomic counters.
// Thread safety: any thread may change a counter at any time, as long as
// every change goes through these functions.
#pragma once

#include <cstdint>

namespace zorv::qor::osdep {

// Adds 1 to counter atomically and returns the new value.
inline int32_t AtomicIncrement(volatile int32_t& counter) {
  return __atomic_add_fetch(&counter, 1, __ATOMIC_SEQ_CST);
}

// Subtracts 1 from counter atomically and returns the new value.
inline int32_t AtomicDecrement(volatile int32_t& counter) {
  return __atomic_sub_fetch(&counter, 1, __ATOMIC_SEQ_CST);
}

}  // namespace zorv::qor::osdep
