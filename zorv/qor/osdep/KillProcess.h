// KillProcess: ends a process with SIGKILL.
// Thread safety: may be called from any thread.
#pragma once

#include <sys/types.h>

namespace zorv::qor::osdep {

// Sends SIGKILL to pid. A process that no longer exists (ESRCH) is not an
// error; any other failure raises PosixError for that errno.
void KillProcess(pid_t pid);

}  // namespace zorv::qor::osdep
