#include "service/SysAdminContext.h"

#include "service/SendHttpError.h"

namespace ws::runtime::sysAdmin {
namespace {

SysAdminContext* g_context = nullptr;

}  // namespace

SysAdminContext* CurrentContext() { return g_context; }

void CreateContext() {
  if (g_context == nullptr) g_context = new SysAdminContext();
}

void SetContextManager(ws::zorvws::SysAdminManager* manager) {
  if (g_context != nullptr) g_context->manager = manager;
}

void DestroyContext() {
  delete g_context;
  g_context = nullptr;
}

ws::zorvws::SysAdminManager* RequireManager(connection conn) {
  SysAdminContext* context = g_context;
  if (context == nullptr || context->manager == nullptr) {
    SendHttpError(conn, 503, "Service manager not available");
    return nullptr;
  }
  return context->manager;
}

}  // namespace ws::runtime::sysAdmin
