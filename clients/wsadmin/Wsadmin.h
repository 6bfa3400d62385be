// The wsadmin command line: parses the arguments with CLI11, runs one
// command against a controller and returns the exit status:
//   0 success, 1 the controller (or a local check) refused, 2 usage,
//   3 cannot connect, 4 authentication failed.
// Output goes to out, messages and errors to err. Not thread-safe (one run
// at a time per process: it may prompt on the terminal).
#pragma once

#include <ostream>

namespace wsadmin {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitConnect = 3;
constexpr int kExitAuth = 4;

int RunWsadmin(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace wsadmin
