// The bridge to the authentication library "zorvauth": loads it once from
// <shared directory>/ZorvAuth/libzorvauth.so, takes its two interfaces
// (AuthAccessInterface, version 1238; AuthObjectFactory, version 1239) and
// holds them, each with the library handle it came from, until process exit.
//
// Threads: InitAuthBridge runs from the plug-in's start-up entry point, never
// while requests are served; the accessors below only read and may be called
// from any request thread.
#pragma once

#include <utility>

#include "certs/AuthLibraryInterface.h"
#include "zorv/qor/osdep/SharedLibrary.h"

namespace ws::runtime::sysAdmin {

// A loaded library together with one interface taken from it, on which the
// holder owns one reference. Destruction releases the interface first and
// then the library handle (which may unload the library).
template <typename Interface>
class LoadedInterface {
 public:
  LoadedInterface() = default;  // empty library, no interface
  LoadedInterface(const LoadedInterface&) = delete;
  LoadedInterface& operator=(const LoadedInterface&) = delete;
  ~LoadedInterface() {
    if (interface_ != nullptr) interface_->Release();
  }

  // Stores a copy of library and takes a reference of its own on iface
  // (not null), releasing the interface held before.
  void Assign(const zorv::qor::osdep::SharedLibrary& library, Interface* iface) {
    iface->AddRef();
    // The old interface is released while its library is still mapped.
    Interface* previous = std::exchange(interface_, iface);
    if (previous != nullptr) previous->Release();
    library_ = library;
  }

  Interface* Get() const noexcept { return interface_; }

 private:
  zorv::qor::osdep::SharedLibrary library_;  // declared first: destroyed last
  Interface* interface_ = nullptr;
};

// Loads the library and both interfaces unless that already succeeded.
// Raises zorv::qor::osdep::PosixError (the loader's message) when the library
// is missing, cannot be loaded or lacks "GetInterface", and
// zorv::qor::exception::WrongLibraryVersion when it returns null for a
// version; the factory is not tried when the access interface failed. A
// holder that already had an interface gets the new one in its place; the
// loaded flag is set only when both holders have one. The optional staging
// interface (version 1240) is taken as well when the library offers it; a
// library without it is no failure.
void InitAuthBridge();

// True once InitAuthBridge got both interfaces; never cleared.
bool IsAuthLibraryLoaded() noexcept;

// The held interfaces (lent; null before they were loaded).
AuthAccessInterface* GetAuthAccessInterface() noexcept;
AuthObjectFactory* GetAuthObjectFactory() noexcept;
// Null when the library does not offer version 1240.
AuthImportStaging* GetAuthImportStaging() noexcept;

}  // namespace ws::runtime::sysAdmin
