// The commands that list and control the deployed web services through the
// host module's service manager: the "GetAllUserServices" web method and
// the operations behind the integer commands 2 to 14. Each makes one manager
// call with a fresh status, which it does not read: failures of the manager
// show only as empty or partial texts. Stateless; safe on several threads.
#pragma once

#include <cstdint>

#include "service/host/SysAdminManager.h"
#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

struct ServiceCommand {
  std::int32_t code;
  // The manager operation on serviceName; texts go to output. Null for the
  // codes that do nothing (9 and 10).
  void (*run)(ws::zorvws::SysAdminManager& manager, const zorv::qor::WideString& serviceName,
              zorv::qor::WideString& output);
  // The request output that receives output afterwards, or null.
  const wchar_t* outputName;
};

// The operation of an integer command, or null for a code outside 2 to 14.
const ServiceCommand* FindServiceCommand(std::int32_t code);

}  // namespace ws::runtime::sysAdmin
