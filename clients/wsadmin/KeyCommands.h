// The commands on the web-services API key: apikey get (the key, decrypted
// here with the login password) and apikey set (a key checked, then sent
// sealed with the login password). Each writes its report to the session's
// output and raises a CommandFailure for what it cannot do. Not
// thread-safe.
#pragma once

#include "clients/wsadmin/CommandArgs.h"
#include "clients/wsadmin/Session.h"

namespace wsadmin {

// apikey get. Refuses a key that does not decrypt with the user's password.
void CmdApiKeyGet(Session& s);

// apikey set: a.apiKey, or the first line of a.apiKeyFile (not both), in
// the form FIRST:SECOND:NUMBER; refused before anything is sent otherwise.
void CmdApiKeySet(Session& s, const Args& a);

}  // namespace wsadmin
