#include "zorv/qor/osdep/Sleep.h"

#include <sched.h>
#include <time.h>

#include <cerrno>

namespace zorv::qor::osdep {

void SleepMilliseconds(uint32_t ms) {
  timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  timespec remaining{0, 0};
  // clock_nanosleep returns the error number instead of setting errno.
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &request, &remaining) == EINTR) request = remaining;
}

void YieldThread() { sched_yield(); }

}  // namespace zorv::qor::osdep
