#include "service/ParameterNames.h"

namespace ws::runtime::sysAdmin {

using zorv::qor::WideString;

const WideString& CommandParameterName() {
  static const WideString name(L"Command");
  return name;
}

const WideString& CommandDataParameterName() {
  static const WideString name(L"Command_Data");
  return name;
}

const WideString& GetResourceServerNameParameterName() {
  static const WideString name(L"ServerName");
  return name;
}

const WideString& SetResourceServerNameParameterName() {
  static const WideString name(L"ServerName");
  return name;
}

const WideString& GetResourceResourceParameterName() {
  static const WideString name(L"Resource");
  return name;
}

const WideString& SetResourceResourceParameterName() {
  static const WideString name(L"Resource");
  return name;
}

void EnsureParameterNames() {
  CommandParameterName();
  CommandDataParameterName();
  GetResourceServerNameParameterName();
  SetResourceServerNameParameterName();
  GetResourceResourceParameterName();
  SetResourceResourceParameterName();
}

}  // namespace ws::runtime::sysAdmin
