#include "service/EntryPoints.h"

#include "certs/AuthBridge.h"
#include "service/Dispatcher.h"
#include "service/SysAdminContext.h"

extern "C" {

void KelWSSysAdminInit() {
  ws::runtime::sysAdmin::CreateContext();
  ws::runtime::sysAdmin::InitAuthBridge();
}

void KelWSSysAdminSetSysAdminManager(ws::zorvws::SysAdminManager* manager) {
  ws::runtime::sysAdmin::SetContextManager(manager);
}

void KelWSSysAdminRun(ws::runtime::RequestObject* request, ws::runtime::connection conn) {
  ws::runtime::sysAdmin::DispatchRequest(*request, conn);
}

void KelWSSysAdminPause() {}

void KelWSSysAdminResume() {}

void KelWSSysAdminFinalize() {
  ws::runtime::sysAdmin::DestroyContext();
}

}  // extern "C"
