// A plug-in service library loaded into wshost: the dlopen handle and its six
// entry points, resolved by name. The handle is closed when the object goes.
// Calls are made by the host under its own rules (Init, manager hand-over
// and Finalize never overlap with Run); the object itself has no lock.
#pragma once

#include <memory>
#include <string>

#include "platform/runtime/PlatformError.h"
#include "service/host/RequestRuntime.h"

namespace ws::zorvws {
class SysAdminManager;
}

namespace ws::platform::runtime {

class Plugin {
 public:
  using VoidFn = void (*)();
  using SetManagerFn = void (*)(ws::zorvws::SysAdminManager*);
  using RunFn = void (*)(ws::runtime::RequestObject*, ws::runtime::connection);

  // Loads the library at path (RTLD_NOW | RTLD_LOCAL) and resolves
  // KelWSSysAdminInit, ...SetSysAdminManager, ...Run, ...Pause, ...Resume
  // and ...Finalize. Throws PlatformError with the loader's message
  // when the library cannot be loaded or one of them is missing.
  explicit Plugin(const std::string& path);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  const std::string& Path() const { return path_; }

  // The entry points; exceptions they raise pass through to the caller.
  void Init() const { init_(); }
  void SetManager(ws::zorvws::SysAdminManager* manager) const { setManager_(manager); }
  void Run(ws::runtime::RequestObject* request, ws::runtime::connection conn) const {
    run_(request, conn);
  }
  void Pause() const { pause_(); }
  void Resume() const { resume_(); }
  void Finalize() const { finalize_(); }

 private:
  std::string path_;
  void* handle_ = nullptr;
  VoidFn init_ = nullptr;
  SetManagerFn setManager_ = nullptr;
  RunFn run_ = nullptr;
  VoidFn pause_ = nullptr;
  VoidFn resume_ = nullptr;
  VoidFn finalize_ = nullptr;
};

}  // namespace ws::platform::runtime
