// wsadmin's errors and exit statuses: the base of every exception type the
// client raises (a message for the user, always thrown through ZORV_THROW),
// the one failure of a command (an exit status and its message), the table
// of exit statuses (the man page's EXIT STATUS lists the same), and the step
// that turns what a command raised into its status and message. Values and
// pure functions; safe on any thread.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "zorv/qor/Exception.h"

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

// The base of wsadmin's exception types: what() is the message, a sentence
// for the user.
class Error : public zorv::qor::exception::MessageException {
 public:
  explicit Error(const std::string& message);
};

// A command failed: Status() is the exit status of the table above, what()
// says the cause and the next step.
class CommandFailure : public Error {
 public:
  CommandFailure(int status, const std::string& message) : Error(message), status_(status) {}
  int Status() const noexcept { return status_; }

 private:
  int status_;
};

// The failures most commands raise, for ZORV_THROW(Usage("...")):
// Usage, the command line (kExitUsage); Local, a check wsadmin makes itself
// before sending anything (the same status); Refused, what the controller
// answered or holds (kExitRefused).
CommandFailure Usage(const std::string& message);
CommandFailure Local(const std::string& message);
CommandFailure Refused(const std::string& message);

// Runs command and returns kExitOk when it returns. When it raises, writes
// "wsadmin: MESSAGE" and a line end to err and returns the status: a
// CommandFailure's own, kExitConnect for a ConnectError (clients/wsadmin/
// Http.h), kExitRefused for any other std::exception.
int RunReported(const std::function<void()>& command, std::ostream& err);

}  // namespace wsadmin
