// The wsadmin command line: parses the arguments with CLI11, runs one
// command against a controller and returns the exit status of the table
// below (the man page's EXIT STATUS lists the same). Output goes to out,
// messages and errors to err. Not thread-safe (one run at a time per
// process: it may prompt on the terminal).
#pragma once

#include <ostream>

namespace wsadmin {

constexpr int kExitOk = 0;
// The controller refused, or what it holds or answers makes the command
// impossible; nothing was changed unless the message says so.
constexpr int kExitRefused = 1;
// wsadmin refused before sending anything: the command line, a file it
// names, a rule a change breaks, or a destructive command not confirmed.
constexpr int kExitUsage = 2;
constexpr int kExitConnect = 3;
constexpr int kExitAuth = 4;
// Too many failed logins from this address: the controller answered 429.
constexpr int kExitThrottled = 5;
// The configuration changed since wsadmin read it (412); nothing was saved.
constexpr int kExitConflict = 6;

constexpr char kWsadminVersion[] = "1.1.0";

int RunWsadmin(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace wsadmin
