// The integer commands of the plug-in's "Command" input: one name for each
// number, used by the plug-in's command table and by every client (the
// console's copy, platform/console/js/commands.js, is compared with this
// table by a test that reads the enumerators below: keep one per line).
// Constants only; safe from any thread.
#pragma once

#include <cstdint>

namespace ws::runtime::sysAdmin {

enum class CommandCode : std::int32_t {
  kDeleteService = 2,
  kPauseService = 3,
  kPauseAllServices = 4,
  kResumeService = 5,
  kResumeAllServices = 6,
  kResetService = 7,
  kResetAllServices = 8,
  // 9 and 10 do nothing and answer Result 0.
  kNoOperation9 = 9,
  kNoOperation10 = 10,
  kGetRoutingTemplateInfo = 11,
  kGetVirtualHostInfo = 12,
  kGetServiceStatus = 13,
  kGetServicePID = 14,
};

// The lowest and highest command numbers; every number between them is a
// command.
inline constexpr std::int32_t kFirstCommandCode = 2;
inline constexpr std::int32_t kLastCommandCode = 14;

constexpr std::int32_t ToInt(CommandCode code) { return static_cast<std::int32_t>(code); }

}  // namespace ws::runtime::sysAdmin
