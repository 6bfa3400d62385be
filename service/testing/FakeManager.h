// An in-process stand-in for the host module's service manager, linked into
// the unit tests instead of the platform's module. Each instance records
// the calls it receives and answers from texts the test sets. One instance
// is used by one test thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "service/host/SysAdminManager.h"

namespace ws::runtime::testing {

struct FakeManagerCall {
  std::string operation;
  std::wstring serviceName;
  std::wstring secondName;
  std::int32_t statusOnEntry = 0;
  bool attachmentsOnEntry = false;
};

struct FakeManagerState {
  std::vector<FakeManagerCall> calls;
  std::wstring servicesText;
  // Per operation name ("GetServiceStatus", ...): service name -> text; a
  // name without a text is unknown (kServiceNotFound).
  std::map<std::string, std::map<std::wstring, std::wstring>> texts;
  // Each failing call stores failCode into the status and attaches an entry
  // and, unless failDescription is empty, a description, which the caller
  // must release.
  bool fail = false;
  std::int32_t failCode = -1;
  std::wstring failDescription = L"fake failure";
  bool hasApiKey = true;
  std::string keyFirst = "A1";
  std::string keySecond = "B2";
  std::int32_t keyNumber = 7;
  std::uint32_t lastType = 0;
};

// The recorded state of manager (a manager made in this process).
FakeManagerState& FakeStateOf(ws::zorvws::SysAdminManager& manager);

}  // namespace ws::runtime::testing
