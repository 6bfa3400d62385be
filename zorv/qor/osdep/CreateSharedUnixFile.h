// CreateSharedUnixFile: opens (creating when needed) a file that every user
// of the machine may read and write (permissions 0666 whatever the umask).
// Thread safety: may be called from any thread.
#pragma once

#include "zorv/qor/StringBase.h"

namespace zorv::qor::osdep {

// Opens path read-write, creating it with 0666, and returns the descriptor,
// which the caller owns (close it with CloseDescriptor). The permissions are
// set to 0666 with fchmod; a file of another user (EPERM) keeps its own.
// EACCES is retried after 1 ms sleeps, up to three failures.
// Failures: the third EACCES or any other open failure raises PosixError for
// that errno; fchmod failing with anything but EPERM closes the descriptor
// and raises PosixError(EPERM).
int CreateSharedUnixFile(const NarrowString& path);

}  // namespace zorv::qor::osdep
