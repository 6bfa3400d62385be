// The service manager of the host web-server module (libmod_zorvws.so.1):
// controls the deployed web services and keeps the web-services API key.
// The host creates one instance and hands it to the plug-in, which only
// borrows it and never creates or deletes it. Every operation reports
// failure through the trailing StatusChain (a negative code), never by an
// exception; out strings are left as the module filled them, empty when it
// wrote nothing. An operation on a service name the module does not know
// fails with kServiceNotFound. The operations may be called from several
// request threads at once.
#pragma once

#include <cstdint>

#include "service/host/HostVisibility.h"
#include "zorv/qor/StatusChain.h"
#include "zorv/qor/StringBase.h"

namespace ws::zorvws {

// The status code of an operation whose service name the module does not
// know; other failures carry other negative codes.
inline constexpr std::int32_t kServiceNotFound = static_cast<std::int32_t>(0x80070002u);

class SysAdminManager {
 public:
  ZORV_HOST_IMPORT SysAdminManager();
  ZORV_HOST_IMPORT ~SysAdminManager();
  SysAdminManager(const SysAdminManager&) = delete;
  SysAdminManager& operator=(const SysAdminManager&) = delete;

  // Fills services with the services text; type is the request's
  // connection value.
  ZORV_HOST_IMPORT void GetAllServicesByType(std::uint32_t type, zorv::qor::WideString& services,
                                             zorv::qor::StatusChain& status);

  // Deletes the named service; the plug-in always passes an empty second
  // name.
  ZORV_HOST_IMPORT void DeleteService(const zorv::qor::WideString& serviceName,
                                      const zorv::qor::WideString& secondName,
                                      zorv::qor::StatusChain& status);

  ZORV_HOST_IMPORT void PauseService(const zorv::qor::WideString& serviceName,
                                     zorv::qor::StatusChain& status);
  ZORV_HOST_IMPORT void ResumeService(const zorv::qor::WideString& serviceName,
                                      zorv::qor::StatusChain& status);
  ZORV_HOST_IMPORT void ResetService(const zorv::qor::WideString& serviceName,
                                     zorv::qor::StatusChain& status);

  ZORV_HOST_IMPORT void PauseAllServices(zorv::qor::StatusChain& status);
  ZORV_HOST_IMPORT void ResumeAllServices(zorv::qor::StatusChain& status);
  ZORV_HOST_IMPORT void ResetAllServices(zorv::qor::StatusChain& status);

  // Each fills out with one text item of the named service.
  ZORV_HOST_IMPORT void GetServiceStatus(const zorv::qor::WideString& serviceName,
                                         zorv::qor::WideString& out,
                                         zorv::qor::StatusChain& status);
  ZORV_HOST_IMPORT void GetServicePID(const zorv::qor::WideString& serviceName,
                                      zorv::qor::WideString& out, zorv::qor::StatusChain& status);
  ZORV_HOST_IMPORT void GetVirtualHostInfo(const zorv::qor::WideString& serviceName,
                                           zorv::qor::WideString& out,
                                           zorv::qor::StatusChain& status);
  ZORV_HOST_IMPORT void GetRoutingTemplateInfo(const zorv::qor::WideString& serviceName,
                                               zorv::qor::WideString& out,
                                               zorv::qor::StatusChain& status);

  // The three parts of the API key.
  ZORV_HOST_IMPORT void GetWSAPIKey(zorv::qor::NarrowString& first, zorv::qor::NarrowString& second,
                                    std::int32_t& number, zorv::qor::StatusChain& status);
  ZORV_HOST_IMPORT void SetWSAPIKey(const zorv::qor::NarrowString& first,
                                    const zorv::qor::NarrowString& second, std::int32_t number,
                                    zorv::qor::StatusChain& status);

 private:
  // The module's own state; the plug-in never looks at it.
  struct State;
  State* state_ = nullptr;
};

}  // namespace ws::zorvws
