#include "platform/host/Plugin.h"

#include <dlfcn.h>

#include <stdexcept>

namespace ws::platform::runtime {
namespace {

template <typename Fn>
Fn Resolve(void* handle, const std::string& path, const char* name) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error(path + ": entry point " + name + " missing" +
                             (why != nullptr ? std::string(" (") + why + ")" : std::string()));
  }
  return reinterpret_cast<Fn>(symbol);
}

}  // namespace

Plugin::Plugin(const std::string& path) : path_(path) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    throw std::runtime_error("cannot load plug-in " + path + ": " +
                             (why != nullptr ? why : "unknown error"));
  }
  try {
    init_ = Resolve<VoidFn>(handle_, path, "KelWSSysAdminInit");
    setManager_ = Resolve<SetManagerFn>(handle_, path, "KelWSSysAdminSetSysAdminManager");
    run_ = Resolve<RunFn>(handle_, path, "KelWSSysAdminRun");
    pause_ = Resolve<VoidFn>(handle_, path, "KelWSSysAdminPause");
    resume_ = Resolve<VoidFn>(handle_, path, "KelWSSysAdminResume");
    finalize_ = Resolve<VoidFn>(handle_, path, "KelWSSysAdminFinalize");
  } catch (...) {
    dlclose(handle_);
    throw;
  }
}

Plugin::~Plugin() {
  if (handle_ != nullptr) dlclose(handle_);
}

}  // namespace ws::platform::runtime
