#include "service/ServiceCommands.h"

#include <string>

#include "service/Commands.h"
#include "service/SendHttpError.h"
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
constexpr std::int32_t kNotFound = 404;
constexpr std::int32_t kInternalError = 500;
constexpr std::int32_t kServiceNotFoundResult = -2;
// The size of the buffer the other error texts are formatted into.
constexpr std::size_t kReasonSize = 512;

// The manager always receives a cleared status; the caller reads it after
// the call, and releases it with whatever the manager attached.
class CallStatus {
 public:
  CallStatus() : chain_(kGenericFailure) { chain_.Clear(); }
  StatusChain& Get() { return chain_; }

 private:
  StatusChain chain_;
};

// text as a header value: control characters become '?', and it is cut to
// fit the reason buffer without splitting a UTF-8 sequence.
std::string HeaderText(std::string text) {
  for (char& c : text) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = '?';
  }
  if (text.size() >= kReasonSize) {
    std::size_t cut = kReasonSize - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
    text.resize(cut);
  }
  return text;
}

std::string Narrow(const WideString& text) {
  const NarrowString narrow(text);
  return std::string(narrow.CStr(), narrow.Length());
}

// The reply to the failure a manager call left in status, and the result to
// report; serviceName is null for a call that takes none.
std::int32_t ReplyToFailure(connection conn, const StatusChain& status,
                            const WideString* serviceName) {
  if (!status.Failed()) return 0;
  if (status.code == ws::zorvws::kServiceNotFound && serviceName != nullptr) {
    SendHttpError(conn, kNotFound,
                  HeaderText("Service not found: " + Narrow(*serviceName)).c_str());
    return kServiceNotFoundResult;
  }
  std::string message;
  if (status.description != nullptr) message = Narrow(*status.description);
  if (message.empty()) message = "Service manager error " + std::to_string(status.code);
  SendHttpError(conn, kInternalError, HeaderText(message).c_str());
  return status.code;
}

void DeleteService(SysAdminManager& m, const WideString& name, WideString&, StatusChain& s) {
  const WideString noSecondName;
  m.DeleteService(name, noSecondName, s);
}
void PauseService(SysAdminManager& m, const WideString& name, WideString&, StatusChain& s) {
  m.PauseService(name, s);
}
void PauseAllServices(SysAdminManager& m, const WideString&, WideString&, StatusChain& s) {
  m.PauseAllServices(s);
}
void ResumeService(SysAdminManager& m, const WideString& name, WideString&, StatusChain& s) {
  m.ResumeService(name, s);
}
void ResumeAllServices(SysAdminManager& m, const WideString&, WideString&, StatusChain& s) {
  m.ResumeAllServices(s);
}
void ResetService(SysAdminManager& m, const WideString& name, WideString&, StatusChain& s) {
  m.ResetService(name, s);
}
void ResetAllServices(SysAdminManager& m, const WideString&, WideString&, StatusChain& s) {
  m.ResetAllServices(s);
}
void GetRoutingTemplateInfo(SysAdminManager& m, const WideString& name, WideString& out,
                            StatusChain& s) {
  m.GetRoutingTemplateInfo(name, out, s);
}
void GetVirtualHostInfo(SysAdminManager& m, const WideString& name, WideString& out,
                        StatusChain& s) {
  m.GetVirtualHostInfo(name, out, s);
}
void GetServiceStatus(SysAdminManager& m, const WideString& name, WideString& out, StatusChain& s) {
  m.GetServiceStatus(name, out, s);
}
void GetServicePID(SysAdminManager& m, const WideString& name, WideString& out, StatusChain& s) {
  m.GetServicePID(name, out, s);
}

const ServiceCommand kServiceCommands[] = {
    {CommandCode::kDeleteService, &DeleteService, nullptr, true, "Deleted"},
    {CommandCode::kPauseService, &PauseService, nullptr, true, "Paused"},
    {CommandCode::kPauseAllServices, &PauseAllServices, nullptr, false, "Paused"},
    {CommandCode::kResumeService, &ResumeService, nullptr, true, "Resumed"},
    {CommandCode::kResumeAllServices, &ResumeAllServices, nullptr, false, "Resumed"},
    {CommandCode::kResetService, &ResetService, nullptr, true, "Reset"},
    {CommandCode::kResetAllServices, &ResetAllServices, nullptr, false, "Reset"},
    {CommandCode::kNoOperation9, nullptr, nullptr, false, nullptr},
    {CommandCode::kNoOperation10, nullptr, nullptr, false, nullptr},
    {CommandCode::kGetRoutingTemplateInfo, &GetRoutingTemplateInfo, L"RoutingTemplateInfo", true,
     nullptr},
    {CommandCode::kGetVirtualHostInfo, &GetVirtualHostInfo, L"VirtualHostInfo", true, nullptr},
    {CommandCode::kGetServiceStatus, &GetServiceStatus, L"Status", true, nullptr},
    {CommandCode::kGetServicePID, &GetServicePID, L"PID", true, nullptr},
};

}  // namespace

const ServiceCommand* FindServiceCommand(std::int32_t code) {
  for (const ServiceCommand& command : kServiceCommands) {
    if (ToInt(command.code) == code) return &command;
  }
  return nullptr;
}

std::int32_t RunServiceCommand(const ServiceCommand& command, connection conn,
                               SysAdminManager& manager, const WideString& serviceName,
                               WideString& output) {
  CallStatus status;
  command.run(manager, serviceName, output, status.Get());
  return ReplyToFailure(conn, status.Get(), command.takesName ? &serviceName : nullptr);
}

void GetAllUserServicesCommand(RequestObject& request, connection conn) {
  SysAdminManager* manager = RequireManager(conn);
  if (manager == nullptr) return;
  WideString services;
  CallStatus status;
  manager->GetAllServicesByType(conn, services, status.Get());
  std::int32_t result = ReplyToFailure(conn, status.Get(), nullptr);
  if (result != 0) {
    static const WideString resultName(L"Result");
    request.SetOutputValue(resultName, &result);
    return;
  }
  SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(conn, "text/xml");
  const NarrowString body(services);
  WriteOutput_C_REST_ZORV_KELWS_(conn, body.CStr(),
                                 zorv::qor::NumericCast<std::int32_t>(body.Length()));
}

}  // namespace ws::runtime::sysAdmin
