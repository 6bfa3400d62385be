#include "service/EntryPoints.h"

#include "certs/AuthBridge.h"
#include "service/Dispatcher.h"
#include "service/StartUpCleanup.h"
#include "service/SysAdminContext.h"

extern "C" {

void KelWSSysAdminInit() {
  ws::runtime::sysAdmin::CreateContext();
  // Leftovers are cleared also when the library fails to load; with it,
  // its own staged files go as well.
  try {
    ws::runtime::sysAdmin::InitAuthBridge();
  } catch (...) {
    ws::runtime::sysAdmin::ClearCrashLeftovers();
    throw;
  }
  ws::runtime::sysAdmin::ClearCrashLeftovers();
}

void KelWSSysAdminSetSysAdminManager(ws::zorvws::SysAdminManager* manager) {
  ws::runtime::sysAdmin::SetContextManager(manager);
}

void KelWSSysAdminRun(ws::runtime::RequestObject* request, ws::runtime::connection conn) {
  ws::runtime::sysAdmin::DispatchRequest(*request, conn);
}

void KelWSSysAdminPause() {}

void KelWSSysAdminResume() {}

void KelWSSysAdminFinalize() { ws::runtime::sysAdmin::DestroyContext(); }

}  // extern "C"
