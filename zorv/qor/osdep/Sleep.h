// Sleeping and yielding the processor.
// Thread safety: both may be called from any thread.
#pragma once

#include <cstdint>

namespace zorv::qor::osdep {

// Sleeps for ms milliseconds on the monotonic clock, so changes of the wall
// clock neither shorten nor lengthen the sleep. A signal that interrupts the
// sleep does not end it: the remaining time is slept. 0 returns at once.
// Never fails.
void SleepMilliseconds(uint32_t ms);

// Gives the processor to another ready thread (sched_yield).
void YieldThread();

}  // namespace zorv::qor::osdep
