// SharedLibrary: a dynamic library loaded with dlopen (RTLD_NOW |
// RTLD_GLOBAL), its symbols looked up with dlsym. Each loaded object holds
// its own dlopen reference, so copies keep the library loaded independently.
// Thread safety: no lock is taken; one object belongs to one thread at a
// time. Loader error texts (dlerror) belong to the calling thread.
#pragma once

#include "zorv/qor/StringBase.h"

namespace zorv::qor::osdep {

// The platform's file name for a bare library name: "lib" + leaf + ".so",
// kept in name's directory ("zorvauth" -> "libzorvauth.so", "/opt/a/zorvauth"
// -> "/opt/a/libzorvauth.so"). Unchanged: an empty name, a name ending in
// '/', and a leaf that contains '.' anywhere ("libx.so.13", "x.dll").
WideString DecorateLibraryName(const WideString& name);

class SharedLibrary {
 public:
  // Nothing loaded: empty path, unloadOnDestroy true.
  SharedLibrary();
  // Loads DecorateLibraryName(name). A failed load is not reported here:
  // the object stays unloaded and the failure shows at the first GetSymbol.
  // keepFlag is carried along (copied and swapped) and has no effect.
  explicit SharedLibrary(const WideString& name, bool unloadOnDestroy = true,
                         bool keepFlag = false);
  // Copies path and flags; a loaded source is loaded again, so the copy
  // holds a reference of its own.
  SharedLibrary(const SharedLibrary& other);
  // Takes a copy of other; the old library of this object is unloaded when
  // its unloadOnDestroy was set.
  SharedLibrary& operator=(const SharedLibrary& other);
  // Unload when unloadOnDestroy is set.
  virtual ~SharedLibrary();

  // dlclose when loaded; afterwards nothing is loaded. dlclose failures are
  // ignored.
  virtual void Unload();

  // The address of symbol name. Loaded and found: the address. Otherwise
  // null with noThrow, else PosixError whose text is the loader's message
  // (dlerror; why dlopen failed when nothing is loaded) and whose error
  // number is 0.
  void* GetSymbol(const WideString& name, bool noThrow) const;

  bool IsLoaded() const { return handle_ != nullptr; }
  const WideString& GetPath() const { return path_; }
  bool UnloadsOnDestroy() const { return unloadOnDestroy_; }

 protected:
  // dlopen of the path when it is not empty (only called while unloaded).
  virtual void Load();

 private:
  void Swap(SharedLibrary& other) noexcept;

  WideString path_;
  void* handle_;
  bool unloadOnDestroy_;
  bool keepFlag_;
};

}  // namespace zorv::qor::osdep
