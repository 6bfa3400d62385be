// The handlers of the named SysAdmin web methods. Each one writes the whole
// reply of its request through the runtime functions; none keeps state
// between calls, so requests may run on several threads at once. The
// dispatch table (Dispatcher.cpp) names each handler once; a method not in
// it takes the integer command path.
#pragma once

#include <optional>
#include <string>

#include "service/host/RequestRuntime.h"

namespace ws::runtime::sysAdmin {

using CommandHandler = void (*)(RequestObject& request, connection conn);

// Service list as "text/xml" body; a failure of the manager answers 500
// with its message and the output "Result" = its code (ServiceCommands.cpp).
void GetAllUserServicesCommand(RequestObject& request, connection conn);

// Server clock as the output "ServerTime"; setting it is refused with 501
// (TimeCommands.cpp).
void GetServerTimeCommand(RequestObject& request, connection conn);
void SetServerTimeCommand(RequestObject& request, connection conn);

// Web server resources (WebServerCommands.cpp).
void SSLInstalledCommand(RequestObject& request, connection conn);
void GetAllWebServersCommand(RequestObject& request, connection conn);
void GetWebServerResourceCommand(RequestObject& request, connection conn);
void SetWebServerResourceCommand(RequestObject& request, connection conn);
void ToggleAppServersCommand(RequestObject& request, connection conn);

// The optional "Version" input of a configuration change: an empty inner
// value when it is absent or empty, the version (ParseVersion) when it is
// one, nullopt when it is not (the command answers 400 "Bad parameter").
std::optional<std::optional<std::string>> ReadVersionInput(RequestObject& request);

// Certificate store export and import (CertificateCommands.cpp, over certs/).
void GetZorvWebCerCommand(RequestObject& request, connection conn);
void SetZorvWebCerCommand(RequestObject& request, connection conn);

// The web-services API key, encrypted for the caller (ApiKeyCommands.cpp).
void GetWSAPIKeyCommand(RequestObject& request, connection conn);
void SetWSAPIKeyCommand(RequestObject& request, connection conn);

// The change journal: the list, one record with its diffs, and restoring a
// recorded configuration (HistoryCommands.cpp, over ChangeJournal).
void GetChangeHistoryCommand(RequestObject& request, connection conn);
void GetChangeRecordCommand(RequestObject& request, connection conn);
void RestoreWebServerConfigCommand(RequestObject& request, connection conn);

}  // namespace ws::runtime::sysAdmin
