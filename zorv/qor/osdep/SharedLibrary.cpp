#include "zorv/qor/osdep/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/path.h"

namespace zorv::qor::osdep {
namespace {

[[noreturn]] void ThrowLoaderError() {
  const char* text = dlerror();
  ZORV_THROW(PosixError(NarrowString(text == nullptr ? "" : text), 0));
}

}  // namespace

WideString DecorateLibraryName(const WideString& name) {
  if (name.IsEmpty()) return name;
  const WideString leaf = GetFileName(name);
  if (leaf.IsEmpty() || leaf.Find(L'.') != NoPosition) return name;
  const WideString directory = GetDirectoryName(name);
  WideString decorated(L"lib");
  decorated += leaf;
  decorated += L".so";
  if (directory.IsEmpty()) return decorated;
  return JoinPath(directory, decorated);
}

SharedLibrary::SharedLibrary()
    : path_(), handle_(nullptr), unloadOnDestroy_(true), keepFlag_(false) {}

SharedLibrary::SharedLibrary(const WideString& name, bool unloadOnDestroy, bool keepFlag)
    : path_(DecorateLibraryName(name)),
      handle_(nullptr),
      unloadOnDestroy_(unloadOnDestroy),
      keepFlag_(keepFlag) {
  SharedLibrary::Load();
}

SharedLibrary::SharedLibrary(const SharedLibrary& other)
    : path_(other.path_),
      handle_(nullptr),
      unloadOnDestroy_(other.unloadOnDestroy_),
      keepFlag_(other.keepFlag_) {
  if (other.handle_ != nullptr) SharedLibrary::Load();
}

SharedLibrary& SharedLibrary::operator=(const SharedLibrary& other) {
  SharedLibrary copy(other);
  Swap(copy);
  return *this;
}

SharedLibrary::~SharedLibrary() {
  if (unloadOnDestroy_) SharedLibrary::Unload();
}

void SharedLibrary::Load() {
  if (path_.IsEmpty()) return;
  handle_ = dlopen(NarrowString(path_).CStr(), RTLD_NOW | RTLD_GLOBAL);
}

void SharedLibrary::Unload() {
  if (handle_ == nullptr) return;
  dlclose(handle_);
  handle_ = nullptr;
}

void* SharedLibrary::GetSymbol(const WideString& name, bool noThrow) const {
  if (handle_ == nullptr) {
    if (noThrow) return nullptr;
    ThrowLoaderError();
  }
  dlerror();  // a stale message must not be reported for this lookup
  void* symbol = dlsym(handle_, NarrowString(name).CStr());
  if (symbol != nullptr || noThrow) return symbol;
  ThrowLoaderError();
}

void SharedLibrary::Swap(SharedLibrary& other) noexcept {
  path_.Swap(other.path_);
  std::swap(handle_, other.handle_);
  std::swap(unloadOnDestroy_, other.unloadOnDestroy_);
  std::swap(keepFlag_, other.keepFlag_);
}

}  // namespace zorv::qor::osdep
