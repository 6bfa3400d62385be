// The commands on the certificate store: certs backup (the controller's
// export written into a backup file, never one its import would refuse
// unless forced), certs restore (a backup installed, asked first) and certs
// inspect (a backup's contents, without the controller where the file says
// how it is keyed). Each writes its report to the session's output and
// raises a CommandFailure for what it cannot do. Not thread-safe.
#pragma once

#include "clients/wsadmin/CommandArgs.h"
#include "clients/wsadmin/Session.h"

namespace wsadmin {

// certs backup: the parts a.certs and a.auth name (both when neither) into
// a.output (mode 0600, replaced whole), keyed by a bundle password (from
// a.bundlePasswordFile, else asked for twice) or with a.loginKey by the
// login password. A bundle the import would refuse (more decompression room
// than kMaxContainerRoom) leaves a.output untouched and is refused, saying
// the size, the limit and what to do; a.force writes it with a warning.
void CmdBackup(Session& s, const Args& a);

// certs restore: the parts of backup a.file that a.certs and a.auth name
// (what it holds when neither), opened here first so that a wrong password
// or a missing part is refused before anything is sent.
void CmdRestore(Session& s, const Args& a);

// certs inspect: the files and authentication data of backup a.file and
// whether it is restorable; with a.extract the store files written there.
void CmdInspect(Session& s, const Args& a);

}  // namespace wsadmin
