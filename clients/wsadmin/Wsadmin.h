// The wsadmin command line: parses the arguments, runs one command against
// a controller and returns its exit status (the table of clients/wsadmin/
// Failure.h, which the man page's EXIT STATUS lists). Output goes to out,
// messages and errors to err. Not thread-safe (one run at a time per
// process: it may prompt on the terminal).
#pragma once

#include <ostream>

namespace wsadmin {

constexpr char kWsadminVersion[] = "1.1.0";

int RunWsadmin(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

}  // namespace wsadmin
