#include "service/Dispatcher.h"

#include <memory>
#include <string>
#include <string_view>

#include "service/ChangeRecording.h"
#include "service/Commands.h"
#include "service/ParameterNames.h"
#include "service/ServiceCommands.h"
#include "service/SysAdminContext.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::WideString;

struct CommandEntry {
  const wchar_t* name;
  CommandHandler handler;
};

// Matched in this order.
const CommandEntry kCommands[] = {
    {L"GetAllUserServices", &GetAllUserServicesCommand},
    {L"GetServerTime", &GetServerTimeCommand},
    {L"SetServerTime", &SetServerTimeCommand},
    {L"SSLInstalled", &SSLInstalledCommand},
    {L"GetAllWebServers", &GetAllWebServersCommand},
    {L"GetWebServerResource", &GetWebServerResourceCommand},
    {L"SetWebServerResource", &SetWebServerResourceCommand},
    {L"ToggleAppServers", &ToggleAppServersCommand},
    {L"GetZorvWebCer", &GetZorvWebCerCommand},
    {L"SetZorvWebCer", &SetZorvWebCerCommand},
    {L"GetWSAPIKey", &GetWSAPIKeyCommand},
    {L"SetWSAPIKey", &SetWSAPIKeyCommand},
    {L"GetChangeHistory", &GetChangeHistoryCommand},
    {L"GetChangeRecord", &GetChangeRecordCommand},
    {L"RestoreWebServerConfig", &RestoreWebServerConfigCommand},
};

}  // namespace

bool MethodNameMatches(const WideString& name, const wchar_t* commandName) {
  return zorv::qor::EqualsNoCase(std::wstring_view(name.CStr(), name.Length()), commandName);
}

void RunIntegerCommand(RequestObject& request, connection conn) {
  std::int32_t result = 0;
  std::int32_t command = 0;
  WideString commandData;
  request.ReadInputValue(CommandParameterName(), &command);
  request.ReadInputValue(CommandDataParameterName(), &commandData);

  const ServiceCommand* operation = FindServiceCommand(command);
  if (operation == nullptr) {
    SetHTTPResponseCode_ZORV_KELWS_(conn, 400);
    result = -1;
  } else if (operation->run != nullptr) {
    ws::zorvws::SysAdminManager* manager = RequireManager(conn);
    if (manager == nullptr) return;
    std::unique_ptr<ChangeJournal::Pending> pending;
    if (operation->changeVerb != nullptr) {
      const zorv::qor::NarrowString name(commandData);
      const std::string target =
          operation->takesName ? std::string(name.CStr(), name.Length()) : std::string();
      pending = BeginChange(conn, OpenJournal(), "Service:" + std::to_string(command),
                            ChangeKind::kService, target,
                            std::string(operation->changeVerb) +
                                (operation->takesName ? " service " + target : " all services"));
      if (!pending) {
        result = -1;
        static const WideString failedName(L"Result");
        request.SetOutputValue(failedName, &result);
        return;
      }
    }
    WideString output;
    result = RunServiceCommand(*operation, conn, *manager, commandData, output);
    if (pending && result == 0) pending->Commit();
    if (result == 0 && operation->outputName != nullptr) {
      const WideString outputName(operation->outputName);
      request.SetOutputValue(outputName, &output);
    }
  }
  static const WideString resultName(L"Result");
  request.SetOutputValue(resultName, &result);
}

void DispatchRequest(RequestObject& request, connection conn) {
  EnsureParameterNames();
  const WideString& methodName = *request.GetMethodName();
  for (const CommandEntry& entry : kCommands) {
    if (MethodNameMatches(methodName, entry.name)) {
      entry.handler(request, conn);
      return;
    }
  }
  RunIntegerCommand(request, conn);
}

}  // namespace ws::runtime::sysAdmin
