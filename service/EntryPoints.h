// The six C entry points the runtime resolves by name in the plug-in. Init,
// SetSysAdminManager and Finalize change the process-wide context and must
// not overlap requests; Run may be called from several threads at once;
// Pause and Resume do nothing. Exceptions are not caught here.
#pragma once

#include "service/host/RequestRuntime.h"
#include "service/host/SysAdminManager.h"

#define ZORV_PLUGIN_EXPORT __attribute__((visibility("default")))

extern "C" {

// Creates the context (with no manager) unless it exists, then runs the
// start-up of the authentication bridge, which retries on every call, and
// clears what a crash left half done (ClearCrashLeftovers).
ZORV_PLUGIN_EXPORT void KelWSSysAdminInit();

// Stores manager in the context created by Init (nothing without one); a
// second call replaces it. The manager stays the host's.
ZORV_PLUGIN_EXPORT void KelWSSysAdminSetSysAdminManager(ws::zorvws::SysAdminManager* manager);

// Serves one request of the service.
ZORV_PLUGIN_EXPORT void KelWSSysAdminRun(ws::runtime::RequestObject* request,
                                         ws::runtime::connection conn);

ZORV_PLUGIN_EXPORT void KelWSSysAdminPause();
ZORV_PLUGIN_EXPORT void KelWSSysAdminResume();

// Deletes the context, if any; the manager is not touched.
ZORV_PLUGIN_EXPORT void KelWSSysAdminFinalize();

}  // extern "C"
