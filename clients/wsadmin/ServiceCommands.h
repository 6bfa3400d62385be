// The commands on the deployed web services, through the controller's
// numbered service commands: services list, a service's status, process,
// virtual hosts or routes, and pause, resume, reset (one or all, all asked
// first) and delete (asked first). Each writes its report to the session's
// output and raises a CommandFailure for what it cannot do (a Result other
// than 0 included). Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "clients/wsadmin/CommandArgs.h"
#include "clients/wsadmin/Replies.h"
#include "clients/wsadmin/Session.h"
#include "protocol/CommandCode.h"

namespace wsadmin {

// The services and their status. Refuses a list that is not the expected
// XML.
std::vector<ServiceEntry> ListServices(Session& s);

// services, services list: every service with its status.
void CmdServiceList(Session& s);

// One output of service command code about service name: the value of the
// reply's output field, shown as key with --json.
void CmdServiceQuery(Session& s, ws::runtime::sysAdmin::CommandCode code, const char* output,
                     const char* key, const std::string& name);

// The action verb on service a.name (command one) or with a.all on every
// service (command all): exactly one of the two is given. Every service, and
// kDeleteService whatever the target, are asked first.
void CmdServiceAction(Session& s, const char* verb, ws::runtime::sysAdmin::CommandCode one,
                      ws::runtime::sysAdmin::CommandCode all, const Args& a);

}  // namespace wsadmin
