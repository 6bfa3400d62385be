// The plug-in's process-wide state: one context object holding the host
// module's service manager. The entry points create, fill and delete it;
// requests only read it, so the host must not overlap those entry points
// with requests. The manager is borrowed, never owned.
#pragma once

#include "service/host/RequestRuntime.h"
#include "service/host/SysAdminManager.h"

namespace ws::runtime::sysAdmin {

struct SysAdminContext {
  ws::zorvws::SysAdminManager* manager = nullptr;
};

// The context, or null before the first CreateContext or after
// DestroyContext.
SysAdminContext* CurrentContext();

// Creates the context (manager null) unless one exists.
void CreateContext();

// Stores manager in the existing context; does nothing without one.
void SetContextManager(ws::zorvws::SysAdminManager* manager);

// Deletes the context, if any; the manager is not touched.
void DestroyContext();

// The manager for a command that needs it. Without a context or manager,
// answers conn with 503 "Service manager not available" and returns null;
// the caller must then end the command without touching anything else.
ws::zorvws::SysAdminManager* RequireManager(connection conn);

}  // namespace ws::runtime::sysAdmin
