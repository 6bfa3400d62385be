// The error reply shared by all commands: an HTTP status plus a
// "Reason-Phrase" header holding the message text. Safe from any request
// thread.
#pragma once

#include <cstdint>

#include "service/host/RequestRuntime.h"

namespace ws::runtime::sysAdmin {

// Sets status on conn and adds the header "Reason-Phrase: message". Writes
// no body and no MIME type. message must never carry a secret.
void SendHttpError(connection conn, std::int32_t status, const char* message);

}  // namespace ws::runtime::sysAdmin
