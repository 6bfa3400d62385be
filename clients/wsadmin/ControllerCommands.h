// The commands about the controller as a whole: login (the credentials
// checked), time (its clock against this machine's), status (time,
// servers, services, API key and store at a glance), ssl-installed, and the
// names the bash completion asks for. Each writes its report to the
// session's output and raises a CommandFailure for what it cannot do. Not
// thread-safe.
#pragma once

#include "clients/wsadmin/CommandArgs.h"
#include "clients/wsadmin/Session.h"

namespace wsadmin {

void CmdLogin(Session& s);
void CmdTime(Session& s);
// The store's file count comes from an export keyed by the login, read and
// never kept; a store its import would refuse is shown as such.
void CmdStatus(Session& s);
void CmdSslInstalled(Session& s);

// complete-names: the names of kind a.name ("servers", "services", or
// "hosts" of server a.server), one a line. Prints nothing without a
// password file, so that a completion never stops to ask for a password.
void CmdCompleteNames(Session& s, const Args& a);

}  // namespace wsadmin
