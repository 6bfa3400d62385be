#include "platform/host/Plugin.h"

#include <dlfcn.h>

#include <memory>

namespace ws::platform::runtime {
namespace {

struct HandleCloser {
  void operator()(void* handle) const { dlclose(handle); }
};

template <typename Fn>
Fn Resolve(void* handle, const std::string& path, const char* name) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* why = dlerror();
    ZORV_THROW(PlatformError(path + ": entry point " + name + " missing" +
                             (why != nullptr ? std::string(" (") + why + ")" : std::string())));
  }
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

Plugin::Plugin(const std::string& path) : path_(path) {
  // Closed again when an entry point is missing.
  std::unique_ptr<void, HandleCloser> handle(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!handle) {
    const char* why = dlerror();
    ZORV_THROW(PlatformError("cannot load plug-in " + path + ": " +
                             (why != nullptr ? why : "unknown error")));
  }
  init_ = Resolve<VoidFn>(handle.get(), path, "KelWSSysAdminInit");
  setManager_ = Resolve<SetManagerFn>(handle.get(), path, "KelWSSysAdminSetSysAdminManager");
  run_ = Resolve<RunFn>(handle.get(), path, "KelWSSysAdminRun");
  pause_ = Resolve<VoidFn>(handle.get(), path, "KelWSSysAdminPause");
  resume_ = Resolve<VoidFn>(handle.get(), path, "KelWSSysAdminResume");
  finalize_ = Resolve<VoidFn>(handle.get(), path, "KelWSSysAdminFinalize");
  handle_ = handle.release();
}

Plugin::~Plugin() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace ws::platform::runtime
