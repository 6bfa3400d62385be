// The wide input names of the request parameters, created once per process
// on first use (thread-safe function-local statics) and destroyed at exit.
// The returned references stay valid until then and may be shared by all
// request threads.
#pragma once

#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

// Creates all six names, in the order of the accessors below.
void EnsureParameterNames();

const zorv::qor::WideString& CommandParameterName();      // "Command"
const zorv::qor::WideString& CommandDataParameterName();  // "Command_Data"
// "ServerName" and "Resource", one pair for reading a web server resource
// and one for setting it.
const zorv::qor::WideString& GetResourceServerNameParameterName();
const zorv::qor::WideString& SetResourceServerNameParameterName();
const zorv::qor::WideString& GetResourceResourceParameterName();
const zorv::qor::WideString& SetResourceResourceParameterName();

}  // namespace ws::runtime::sysAdmin
