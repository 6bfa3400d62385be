// The entry point of the authentication library stand-in libzorvauth.so and
// its two process-wide interfaces. The library keeps its data in the
// directory "data" beside its own file (found with dladdr), so an installed
// copy at <root>/usr/local/pellar/share/ZorvAuth/libzorvauth.so works on
// <root>/usr/local/pellar/share/ZorvAuth/data/.
// The interfaces live as long as the library is loaded; the library holds one
// reference on each, so callers' AddRef/Release pairs never destroy them.
// Thread safety: every operation may run on several threads at once.
#pragma once

#include <cstdint>

extern "C" {

// Returns the interface of version, lent: AuthAccessInterface* for 1238,
// AuthObjectFactory* for 1239, null for any other version. The same pointer
// comes back for every call with the same version.
__attribute__((visibility("default"))) void* GetInterface(std::uint32_t version);
}
