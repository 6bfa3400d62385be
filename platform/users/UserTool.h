// The command line of zorvauth-user, which edits the user table:
//   zorvauth-user [--data DIR] add NAME      new user; password on standard input
//   zorvauth-user [--data DIR] passwd NAME   new password for NAME, likewise
//   zorvauth-user [--data DIR] remove NAME
//   zorvauth-user [--data DIR] list          one name a line
// DIR defaults to the data directory of the authentication library under the
// system root. A password is one line of standard input (up to
// kMaxPasswordLength bytes, the line end and a '\r' before it not included);
// it is never taken from the command line, never echoed and never printed.
// Thread safety: one call at a time (it writes the table file).
#pragma once

#include <cstddef>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace zorv::platform::users {

constexpr std::size_t kMaxPasswordLength = 1024;

// Exit statuses.
constexpr int kToolOk = 0;
constexpr int kToolFailed = 1;  // unknown or existing user, bad password, file error
constexpr int kToolUsage = 2;   // bad command line

// Runs the tool with args (without the program name), reading a password from
// in and writing results to out and messages to err. Returns an exit status.
int RunUserTool(const std::vector<std::string>& args, std::FILE* in, std::ostream& out,
                std::ostream& err);

}  // namespace zorv::platform::users
