// "GetWSAPIKey" and "SetWSAPIKey": the web-services API key travels only
// encrypted by the runtime, with the logged-in user's secret or, for a
// request without a user, the runtime's own key. Both commands answer with
// a bare status, 200 or 400 (503 without a service manager), and flush the
// reply. Secret material they own is wiped before it is released; none of it
// is logged. Stateless; safe on several threads.
#pragma once

#include <cstdint>

#include "service/RuntimeBuffer.h"
#include "service/host/RequestRuntime.h"

namespace ws::runtime::sysAdmin {

// The encryption key of a request: the user's secret from the runtime, or
// the runtime's key when no user is logged in. False when the runtime
// reports a failure or the key is empty.
bool GetRequestEncryptionKey(connection conn, RuntimeBuffer<unsigned char>& key);

}  // namespace ws::runtime::sysAdmin
