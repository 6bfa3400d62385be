// CreateSharedUnixDir: a directory that every user of the machine may use
// (permissions 0777 whatever the umask). Ownership and the umask are never
// changed.
// Thread safety: may be called from any thread.
#pragma once

#include "zorv/qor/StringBase.h"

namespace zorv::qor::osdep {

// Makes sure dir exists as a directory with permissions 0777. Missing
// directories are made by CreateDirectories(dir, 0777), which stops before
// the component after the last '/': pass dir with a trailing '/'. An existing
// directory is chmod'ed to 0777; when it belongs to another user (EPERM) it
// is left as it is.
// Failures: what CreateDirectories raises; chmod failing with anything but
// EPERM raises PosixError for that errno; dir still not a directory
// afterwards raises PosixError(ENOTDIR).
void CreateSharedUnixDir(const WideString& dir);

}  // namespace zorv::qor::osdep
