// The process-wide test whether the kernel is a real-time kernel. It decides
// priority inheritance for every Mutex and the flush before a descriptor
// opened for writing is closed.
// Thread safety: may be called from any thread; the file is read once per
// process, under a SpinLock.
#pragma once

namespace zorv::qor::osdep {

// True when the first byte of /sys/kernel/realtime (under the system root)
// is '1'. A missing or unreadable file means false; never fails. The answer
// is computed on the first call and kept for the life of the process.
bool IsRealTimeKernel();

}  // namespace zorv::qor::osdep
