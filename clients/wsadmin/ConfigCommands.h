// The commands on web servers and their configuration documents: servers,
// enable and disable, config get, set, merge and diff, vhost and listener;
// and the reading of a configuration with its version that history's
// rollback and the completion share. Each command writes its report (text,
// or JSON with --json) to the session's output and raises a CommandFailure
// for what it cannot do. Not thread-safe (a Session is not).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/wsadmin/CommandArgs.h"
#include "clients/wsadmin/ConfigDocument.h"
#include "clients/wsadmin/Replies.h"
#include "clients/wsadmin/Session.h"

namespace wsadmin {

// A configuration as read, with the version (the ETag) a post based on it
// sends; empty when the controller answers none.
struct VersionedConfig {
  ConfigDocument doc;
  std::string version;
};

// The configuration of server; a change based on it sends --if-version when
// given (a version read earlier, by another run), else the version read now.
// A server the controller does not list is refused as such, a document it
// cannot read with the reason.
VersionedConfig GetConfig(Session& s, const std::string& server);

// The changes a command made, as text (not with --quiet) or JSON.
void ReportChanges(Session& s, const ConfigChanges& changes);

// Whether each of servers runs (the controller's IsEnabled answers that, not
// the recorded setting), in their order.
std::vector<bool> Running(Session& s, const std::vector<WebServerEntry>& servers);

// The web servers: whether each runs, its setting last recorded in the
// change history, whether it can be switched.
void CmdServers(Session& s);
// Records server as enabled (on) or disabled, then says whether it runs.
// Refuses a name the controller does not list and a server that always runs.
void CmdEnable(Session& s, const std::string& server, bool on);

// config get: a.server's document to the output or into a.output.
void CmdConfigGet(Session& s, const Args& a);
// config set (merge false: hosts a.file lacks are removed) and config merge:
// posts what turns the configuration into a.file's document, then reports
// what changed. A document that breaks the host rules is refused before
// anything is sent.
void CmdConfigSet(Session& s, const Args& a, bool merge);
// config diff: what CmdConfigSet would change, posting nothing.
void CmdConfigDiff(Session& s, const Args& a, bool merge);

// vhost list: a.server's virtual hosts and its default listener.
void CmdVhostList(Session& s, const Args& a);
// vhost add, set and remove, listener set: the one edit of the
// configuration of server, posted and reported like config set; an edit the
// document's rules refuse is refused before anything is sent.
void CmdVhostAdd(Session& s, const std::string& server, const std::string& name,
                 const HostEdit& edit);
void CmdVhostSet(Session& s, const std::string& server, const std::string& name,
                 const HostEdit& edit);
void CmdVhostRemove(Session& s, const std::string& server, const std::string& name);
void CmdListenerSet(Session& s, const std::string& server, std::int64_t port,
                    std::optional<bool> enabled);

}  // namespace wsadmin
