// The commands on the controller's change history: history (a page of
// records), history show (one record with its diffs) and config rollback
// (a web server's configuration put back as it was before or after a
// change, asked first); and one server's newest records, which servers and
// rollback read. Each command writes its report to the session's output and
// raises a CommandFailure for what it cannot do. Not thread-safe.
#pragma once

#include <optional>
#include <string>

#include "clients/wsadmin/CommandArgs.h"
#include "clients/wsadmin/History.h"
#include "clients/wsadmin/Session.h"

namespace wsadmin {

// The newest (at most 200) records of server's changes; nullopt when the
// controller keeps no history or its answer cannot be read.
std::optional<HistoryPage> ServerHistory(Session& s, const std::string& server);

// history: a.limit records (1-200) from a.offset, of a.server or a.service
// (not both) when given.
void CmdHistory(Session& s, const Args& a);
// history show: record a.sequence; a number the controller no longer has is
// refused with where to look.
void CmdHistoryShow(Session& s, const Args& a);
// config rollback: a.server's configuration as it was before (or with
// a.after, after) change a.sequence, after saying which later changes go
// too and asking. Refuses a change of another server and one that holds no
// configuration.
void CmdRollback(Session& s, const Args& a);

}  // namespace wsadmin
