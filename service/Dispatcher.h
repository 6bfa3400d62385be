// The request dispatcher behind the run entry point: matches the method
// name against the command table and runs its handler, or takes the integer
// command path ("Command" 2 to 14 acting on the service "Command_Data").
// Keeps all per-request state on its own stack and takes no lock; it only
// reads the process-wide context, so it may run on several threads at once.
#pragma once

#include <cstdint>

#include "service/host/RequestRuntime.h"
#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

// Serves one request. Exceptions of the handlers are not caught.
void DispatchRequest(RequestObject& request, connection conn);

// True when name and commandName have the same length and every pair of
// characters is equal after towupper.
bool MethodNameMatches(const zorv::qor::WideString& name, const wchar_t* commandName);

// The integer command path: reads "Command" and "Command_Data", runs the
// service operation (or answers 400 for a code outside 2 to 14), then writes
// the output "Result": 0; -1 for the 400; for a failure of the manager the
// result of RunServiceCommand, after its error reply and without the text
// output of codes 11 to 14. A code that needs the service
// manager while none is set answers 503 and writes no output.
void RunIntegerCommand(RequestObject& request, connection conn);

}  // namespace ws::runtime::sysAdmin
