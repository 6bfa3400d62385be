// The commands that list and control the deployed web services through the
// host module's service manager: the "GetAllUserServices" web method and
// the operations behind the integer commands 2 to 14. Each makes one manager
// call with a fresh status and reports a failure that the manager left in
// it. Stateless; safe on several threads.
#pragma once

#include <cstdint>

#include "protocol/CommandCode.h"
#include "service/host/RequestRuntime.h"
#include "service/host/SysAdminManager.h"
#include "zorv/qor/StatusChain.h"
#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

struct ServiceCommand {
  CommandCode code;
  // The manager operation on serviceName; texts go to output, the manager's
  // verdict to status. Null for the codes that do nothing (9 and 10).
  void (*run)(ws::zorvws::SysAdminManager& manager, const zorv::qor::WideString& serviceName,
              zorv::qor::WideString& output, zorv::qor::StatusChain& status);
  // The request output that receives output afterwards, or null.
  const wchar_t* outputName;
  // Whether the operation acts on the service named by "Command_Data".
  bool takesName;
  // For an operation that changes a service, the verb of its journal
  // summary ("Paused"); null for the ones that only read.
  const char* changeVerb;
};

// The operation of an integer command, or null for a code outside 2 to 14.
const ServiceCommand* FindServiceCommand(std::int32_t code);

// Runs the operation of command (whose run is not null) on serviceName,
// its text going to output, and returns the "Result" to report: 0 when the
// manager's status shows no failure (conn is left alone). On failure conn
// gets the error reply: for kServiceNotFound of a command that takes a name
// 404 "Service not found: NAME" and the result -2; for any other negative
// code 500 with the manager's description as Reason-Phrase (a text naming
// the code when it left none) and the code itself as result. The
// Reason-Phrase is cut to fit 512 bytes; control characters in it become
// '?'. Lets the manager's exceptions through.
std::int32_t RunServiceCommand(const ServiceCommand& command, connection conn,
                               ws::zorvws::SysAdminManager& manager,
                               const zorv::qor::WideString& serviceName,
                               zorv::qor::WideString& output);

}  // namespace ws::runtime::sysAdmin
