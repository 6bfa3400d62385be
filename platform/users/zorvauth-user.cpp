// zorvauth-user: edits the user table of the authentication library stand-in
// (see UserTool.h for the command line).
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "platform/users/UserTool.h"

namespace {

// Turns terminal echo off while a password is typed, and back on at the end.
class EchoOff {
 public:
  EchoOff() {
    if (::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
      if (active_) std::cerr << "Password: " << std::flush;
    }
  }
  ~EchoOff() {
    if (active_) {
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
      std::cerr << '\n';
    }
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool readsPassword = false;
  for (const std::string& arg : args) readsPassword |= arg == "add" || arg == "passwd";
  if (readsPassword) {
    EchoOff echoOff;
    return zorv::platform::users::RunUserTool(args, stdin, std::cout, std::cerr);
  }
  return zorv::platform::users::RunUserTool(args, stdin, std::cout, std::cerr);
}
