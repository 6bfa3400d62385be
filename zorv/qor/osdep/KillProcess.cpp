/*
 * Sends one SIGKILL and returns without waiting, so reaping a child stays with the caller.
 */
#include "zorv/qor/osdep/KillProcess.h"

#include <signal.h>

#include <cerrno>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {

void KillProcess(pid_t pid) {
  if (kill(pid, SIGKILL) != 0 && errno != ESRCH) ZORV_THROW(PosixError());
}

}  // namespace zorv::qor::osdep
