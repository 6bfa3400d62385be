/*
 * Loads the zorvauth library at run time and keeps three of its interfaces in process-wide
 * holders. InitAuthBridge has to run first: it asks the library's GetInterface entry for each
 * interface by version number and stores the answer together with the library. The getters then
 * only read the holders, without loading anything. Two interfaces are required, while the staging
 * one may be absent.
 */
#include "certs/AuthBridge.h"

#include <atomic>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/WellKnownDirectories.h"
#include "zorv/qor/osdep/path.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::NarrowString;
using zorv::qor::WideString;

// Built empty when the plug-in is loaded, destroyed at process exit.
LoadedInterface<AuthAccessInterface> g_accessHolder;
LoadedInterface<AuthObjectFactory> g_factoryHolder;
LoadedInterface<AuthImportStaging> g_stagingHolder;
// The release store follows the filling of the holders, so a thread that reads true with acquire
// also sees their contents.
std::atomic<bool> g_authLibraryLoaded{false};

WideString AuthLibraryPath() {
  const WideString directory =
      zorv::qor::osdep::JoinPath(zorv::qor::osdep::GetSharedDirectory(), WideString(L"ZorvAuth"));
  return WideString(zorv::qor::osdep::JoinPath(NarrowString(directory), NarrowString("zorvauth")));
}

// Loads the holder; a library without the version raises WrongLibraryVersion
// unless optional, then the holder is left as it was.
template <typename Interface>
void LoadHolder(LoadedInterface<Interface>& holder, std::uint32_t version, bool optional = false) {
  // Each holder opens the library for itself and receives it along with the interface pointer,
  // which points into that library.
  zorv::qor::osdep::SharedLibrary library(AuthLibraryPath(), true, false);
  auto getInterface = reinterpret_cast<AuthGetInterfaceFunction>(
      library.GetSymbol(WideString(L"GetInterface"), false));
  auto* iface = static_cast<Interface*>(getInterface(version));
  if (iface == nullptr) {
    if (optional) return;
    ZORV_THROW(zorv::qor::exception::WrongLibraryVersion());
  }
  holder.Assign(library, iface);
}

}  // namespace

// Further calls return at once after a success. If a required load throws, the flag stays false
// and the next call starts over.
void InitAuthBridge() {
  if (g_authLibraryLoaded.load(std::memory_order_acquire)) return;
  LoadHolder(g_accessHolder, kAuthAccessInterfaceVersion);
  LoadHolder(g_factoryHolder, kAuthObjectFactoryVersion);
  LoadHolder(g_stagingHolder, kAuthImportStagingVersion, true);
  if (g_accessHolder.Get() != nullptr && g_factoryHolder.Get() != nullptr) {
    g_authLibraryLoaded.store(true, std::memory_order_release);
  }
}

bool IsAuthLibraryLoaded() noexcept { return g_authLibraryLoaded.load(std::memory_order_acquire); }

AuthAccessInterface* GetAuthAccessInterface() noexcept { return g_accessHolder.Get(); }

AuthObjectFactory* GetAuthObjectFactory() noexcept { return g_factoryHolder.Get(); }

AuthImportStaging* GetAuthImportStaging() noexcept { return g_stagingHolder.Get(); }

}  // namespace ws::runtime::sysAdmin
