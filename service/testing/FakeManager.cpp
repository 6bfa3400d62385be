/*
 * Implements SysAdminManager in memory, so that code using the manager can be tested without the
 * host module. Each manager allocates a state and registers it in g_states under its own address,
 * which is how the helpers here and the tests reach it. Operations go through Record first, which
 * logs the call and, when the state says so, makes it fail. Those with a result then read it from
 * the state, and SetWSAPIKey stores what GetWSAPIKey later returns. g_lock guards only the map, so
 * calls on one manager must not overlap.
 */
#include "service/testing/FakeManager.h"

#include <mutex>

#include "zorv/qor/Exception.h"

namespace ws::zorvws {
// State is private to the manager. Deriving it from FakeManagerState lets the helpers work through
// the base type without naming the private one.
struct SysAdminManager::State : ws::runtime::testing::FakeManagerState {};
}  // namespace ws::zorvws

namespace ws::runtime::testing {
namespace {

using ws::zorvws::SysAdminManager;
using zorv::qor::NarrowString;
using zorv::qor::StatusChain;
using zorv::qor::WideString;

std::mutex g_lock;
// The pointers are borrowed: each manager owns its state and removes its entry before deleting it.
std::map<const SysAdminManager*, FakeManagerState*> g_states;

std::wstring ToStd(const WideString& s) { return std::wstring(s.CStr(), s.Length()); }

// Throws for an address that isn't registered, such as that of a destroyed manager. The reference
// is good for as long as the manager lives.
FakeManagerState& StateOf(const SysAdminManager* manager) {
  std::lock_guard<std::mutex> hold(g_lock);
  auto it = g_states.find(manager);
  if (it == g_states.end()) {
    ZORV_THROW(zorv::qor::exception::UnexpectedError(NarrowString("unknown fake manager")));
  }
  return *it->second;
}

// Records the call and, for a failing manager, fails the status the way the
// module does: a negative code with attachments the caller must release.
bool Record(const SysAdminManager* manager, const char* operation, StatusChain& status,
            const WideString* name = nullptr, const WideString* secondName = nullptr) {
  FakeManagerState& state = StateOf(manager);
  FakeManagerCall call;
  call.operation = operation;
  if (name != nullptr) call.serviceName = ToStd(*name);
  if (secondName != nullptr) call.secondName = ToStd(*secondName);
  // Taken before a failure changes the status, so a test can see whether the caller passed in a
  // status left over from an earlier call.
  call.statusOnEntry = status.code;
  call.attachmentsOnEntry = status.description != nullptr || status.entries != nullptr;
  // Logged ahead of the failure check, so calls that are made to fail show up in the list too.
  state.calls.push_back(call);
  if (state.fail) {
    status.code = state.failCode;
    // An empty failDescription sets none, so a test can also cover a failure that brings only an
    // entry.
    if (!state.failDescription.empty()) {
      status.SetDescription(WideString(state.failDescription.data(),
                                       static_cast<std::uint32_t>(state.failDescription.size())));
    }
    // Added to every failure, so there is always an attachment for the caller to release.
    status.AddEntry(-2, WideString(L"fake detail"));
    return false;
  }
  return true;
}

// Looks the text up by operation and then by service name. A name without a prepared text fails
// with kServiceNotFound and leaves out as it was.
void Answer(const SysAdminManager* manager, const char* operation, const WideString& name,
            WideString& out, StatusChain& status) {
  if (!Record(manager, operation, status, &name)) return;
  const auto& texts = StateOf(manager).texts[operation];
  auto it = texts.find(ToStd(name));
  if (it == texts.end()) {
    status.code = ws::zorvws::kServiceNotFound;
    return;
  }
  out = WideString(it->second.data(), static_cast<std::uint32_t>(it->second.size()));
}

}  // namespace

// Lets a test prepare answers and failures before the calls and read the log after them.
FakeManagerState& FakeStateOf(SysAdminManager& manager) { return StateOf(&manager); }

}  // namespace ws::runtime::testing

namespace ws::zorvws {

using ws::runtime::testing::Answer;
using ws::runtime::testing::Record;
using ws::runtime::testing::StateOf;
using zorv::qor::NarrowString;
using zorv::qor::StatusChain;
using zorv::qor::WideString;

// The state is created before the lock is taken; only the entry in the map needs it.
SysAdminManager::SysAdminManager() : state_(new State()) {
  std::lock_guard<std::mutex> hold(ws::runtime::testing::g_lock);
  ws::runtime::testing::g_states[this] = state_;
}

SysAdminManager::~SysAdminManager() {
  {
    // The entry goes first, so that StateOf can't hand out a state that is being deleted. The
    // block ends the lock before the delete.
    std::lock_guard<std::mutex> hold(ws::runtime::testing::g_lock);
    ws::runtime::testing::g_states.erase(this);
  }
  delete state_;
}

void SysAdminManager::GetAllServicesByType(std::uint32_t type, WideString& services,
                                           StatusChain& status) {
  if (!Record(this, "GetAllServicesByType", status)) return;
  // Set only when the call succeeds; after a failure lastType still holds the value of an earlier
  // call.
  StateOf(this).lastType = type;
  const std::wstring& text = StateOf(this).servicesText;
  services = WideString(text.data(), static_cast<std::uint32_t>(text.size()));
}

void SysAdminManager::DeleteService(const WideString& name, const WideString& secondName,
                                    StatusChain& status) {
  // The result of Record is ignored because there is nothing to fill in: a failure is already in
  // status.
  Record(this, "DeleteService", status, &name, &secondName);
}

// The name is logged but not looked up, so an unknown service succeeds here unless the state is
// set to fail.
void SysAdminManager::PauseService(const WideString& name, StatusChain& status) {
  Record(this, "PauseService", status, &name);
}

void SysAdminManager::ResumeService(const WideString& name, StatusChain& status) {
  Record(this, "ResumeService", status, &name);
}

void SysAdminManager::ResetService(const WideString& name, StatusChain& status) {
  Record(this, "ResetService", status, &name);
}

void SysAdminManager::PauseAllServices(StatusChain& status) {
  // No name is passed, so the logged call keeps its serviceName as constructed.
  Record(this, "PauseAllServices", status);
}

void SysAdminManager::ResumeAllServices(StatusChain& status) {
  Record(this, "ResumeAllServices", status);
}

void SysAdminManager::ResetAllServices(StatusChain& status) {
  Record(this, "ResetAllServices", status);
}

void SysAdminManager::GetServiceStatus(const WideString& name, WideString& out,
                                       StatusChain& status) {
  Answer(this, "GetServiceStatus", name, out, status);
}

void SysAdminManager::GetServicePID(const WideString& name, WideString& out, StatusChain& status) {
  Answer(this, "GetServicePID", name, out, status);
}

void SysAdminManager::GetVirtualHostInfo(const WideString& name, WideString& out,
                                         StatusChain& status) {
  Answer(this, "GetVirtualHostInfo", name, out, status);
}

void SysAdminManager::GetRoutingTemplateInfo(const WideString& name, WideString& out,
                                             StatusChain& status) {
  Answer(this, "GetRoutingTemplateInfo", name, out, status);
}

void SysAdminManager::GetWSAPIKey(NarrowString& first, NarrowString& second, std::int32_t& number,
                                  StatusChain& status) {
  if (!Record(this, "GetWSAPIKey", status)) return;
  const auto& state = StateOf(this);
  // Without a key the status becomes -1 and the three outputs stay untouched. A key is there once
  // a test has set one up or SetWSAPIKey has succeeded.
  if (!state.hasApiKey) {
    status.code = -1;
    return;
  }
  first = state.keyFirst.c_str();
  second = state.keySecond.c_str();
  number = state.keyNumber;
}

void SysAdminManager::SetWSAPIKey(const NarrowString& first, const NarrowString& second,
                                  std::int32_t number, StatusChain& status) {
  // A call made to fail returns before the state is touched, so the earlier key stays in place.
  if (!Record(this, "SetWSAPIKey", status)) return;
  auto& state = StateOf(this);
  state.keyFirst.assign(first.CStr(), first.Length());
  state.keySecond.assign(second.CStr(), second.Length());
  state.keyNumber = number;
  state.hasApiKey = true;
}

}  // namespace ws::zorvws
