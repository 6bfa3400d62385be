#include "service/ServiceCommands.h"

#include "service/Commands.h"
#include "service/SysAdminContext.h"
#include "zorv/qor/NumericCast.h"
#include "zorv/qor/StatusChain.h"

namespace ws::runtime::sysAdmin {
namespace {

using ws::zorvws::SysAdminManager;
using zorv::qor::NarrowString;
using zorv::qor::StatusChain;
using zorv::qor::WideString;

constexpr std::int32_t kGenericFailure = static_cast<std::int32_t>(0x80004005u);

// The manager always receives a cleared status; what it leaves there is
// released unread when the call returns.
class CallStatus {
public:
  CallStatus() : chain_(kGenericFailure) { chain_.Clear(); }
  StatusChain& Get() { return chain_; }

private:
  StatusChain chain_;
};

void DeleteService(SysAdminManager& m, const WideString& name, WideString&) {
  const WideString noSecondName;
  m.DeleteService(name, noSecondName, CallStatus().Get());
}
void PauseService(SysAdminManager& m, const WideString& name, WideString&) {
  m.PauseService(name, CallStatus().Get());
}
void PauseAllServices(SysAdminManager& m, const WideString&, WideString&) {
  m.PauseAllServices(CallStatus().Get());
}
void ResumeService(SysAdminManager& m, const WideString& name, WideString&) {
  m.ResumeService(name, CallStatus().Get());
}
void ResumeAllServices(SysAdminManager& m, const WideString&, WideString&) {
  m.ResumeAllServices(CallStatus().Get());
}
void ResetService(SysAdminManager& m, const WideString& name, WideString&) {
  m.ResetService(name, CallStatus().Get());
}
void ResetAllServices(SysAdminManager& m, const WideString&, WideString&) {
  m.ResetAllServices(CallStatus().Get());
}
void GetRoutingTemplateInfo(SysAdminManager& m, const WideString& name, WideString& out) {
  m.GetRoutingTemplateInfo(name, out, CallStatus().Get());
}
void GetVirtualHostInfo(SysAdminManager& m, const WideString& name, WideString& out) {
  m.GetVirtualHostInfo(name, out, CallStatus().Get());
}
void GetServiceStatus(SysAdminManager& m, const WideString& name, WideString& out) {
  m.GetServiceStatus(name, out, CallStatus().Get());
}
void GetServicePID(SysAdminManager& m, const WideString& name, WideString& out) {
  m.GetServicePID(name, out, CallStatus().Get());
}

const ServiceCommand kServiceCommands[] = {
    {2, &DeleteService, nullptr},
    {3, &PauseService, nullptr},
    {4, &PauseAllServices, nullptr},
    {5, &ResumeService, nullptr},
    {6, &ResumeAllServices, nullptr},
    {7, &ResetService, nullptr},
    {8, &ResetAllServices, nullptr},
    {9, nullptr, nullptr},
    {10, nullptr, nullptr},
    {11, &GetRoutingTemplateInfo, L"RoutingTemplateInfo"},
    {12, &GetVirtualHostInfo, L"VirtualHostInfo"},
    {13, &GetServiceStatus, L"Status"},
    {14, &GetServicePID, L"PID"},
};

}  // namespace

const ServiceCommand* FindServiceCommand(std::int32_t code) {
  for (const ServiceCommand& command : kServiceCommands) {
    if (command.code == code) return &command;
  }
  return nullptr;
}

void GetAllUserServicesCommand(RequestObject&, connection conn) {
  SysAdminManager* manager = RequireManager(conn);
  if (manager == nullptr) return;
  WideString services;
  manager->GetAllServicesByType(conn, services, CallStatus().Get());
  SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(conn, "text/xml");
  const NarrowString body(services);
  WriteOutput_C_REST_ZORV_KELWS_(conn, body.CStr(), zorv::qor::NumericCast<std::int32_t>(body.Length()));
}

}  // namespace ws::runtime::sysAdmin
