// wsadmin's command line on CLI11: the global options, every command with
// its options, positionals and help texts (which --help, the man page and
// the bash completion show), and the choice of controller from the options,
// the named controllers and the environment. Not thread-safe: one command
// line per run.
#pragma once

#include <functional>

#include "clients/wsadmin/CommandArgs.h"
#include "clients/wsadmin/Session.h"

namespace CLI {
class App;
}  // namespace CLI

namespace wsadmin {

// The command a parse chose, to run with the session.
using Command = std::function<void(Session&)>;

// Adds the global options and every command to app. Parsing app then fills
// g and a with what the command line gives and sets run to the command it
// chooses (run stays empty when it chooses none). Lends app, g, a and run to
// the callbacks it adds: they must outlive every parse of app.
void DefineCommandLine(CLI::App& app, Globals& g, Args& a, Command& run);

// After a parse of app: the controller's URL, user, password file and CA
// file in g, each from the option given, else from the named controller
// (--controller, else $WSADMIN_CONTROLLER, else the [default] section when
// the file has one), else the URL from $WSADMIN_URL or the default
// http://127.0.0.1:8080. Raises ProfileError (clients/wsadmin/Profiles.h)
// for a named controller that cannot be used.
void ChooseController(const CLI::App& app, Globals& g);

}  // namespace wsadmin
