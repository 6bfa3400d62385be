/*
 * Reads passwords and other secrets from a file, standard input or the terminal, and overwrites
 * them in memory when they are dropped. ReadSecretFile and PromptSecret each open their source and
 * share ReadPasswordLine, which enforces the length limit, refuses an empty line and wipes what it
 * read on failure. FdCloser ends the descriptor's life on each way out. PromptSecret also changes
 * the terminal's settings and must put them back before the descriptor closes.
 */
#include "clients/wsadmin/Secret.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wsadmin {
namespace {

void WipeString(std::string& s) noexcept {
  // Writing through a volatile pointer keeps the compiler from dropping stores to memory that is
  // not read again. The string is cleared only afterwards, as the loop needs its size.
  volatile char* p = s.empty() ? nullptr : &s[0];
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Reads one line from fd, at most kMaxPasswordLength bytes before the line
// end. Returns false when the limit is passed.
bool ReadLine(int fd, std::string& out) {
  char c;
  for (;;) {
    // One byte at a time, so that nothing after the line is taken from standard input or a pipe.
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      ZORV_THROW(SecretError(std::string("cannot read the password: ") + std::strerror(errno)));
    // End of input also ends the line, so a file without a final newline works. This test precedes
    // the length test, so a line of exactly kMaxPasswordLength bytes is accepted.
    if (n == 0 || c == '\n') break;
    if (out.size() >= kMaxPasswordLength) return false;
    out += c;
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  c = 0;
  return true;
}

// Closes a descriptor (not standard input) when the scope ends.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() {
    if (fd_ != STDIN_FILENO) ::close(fd_);
  }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

// The password line of fd as a Secret; what was read is wiped on every
// failure. `where` names the source in messages.
Secret ReadPasswordLine(int fd, const std::string& where) {
  std::string line;
  // Reserving the full length up front keeps the string from reallocating as it grows, which would
  // leave copies of the password in freed memory.
  line.reserve(kMaxPasswordLength + 1);
  bool ok = false;
  try {
    ok = ReadLine(fd, line);
  } catch (...) {
    WipeString(line);
    throw;
  }
  if (!ok) {
    WipeString(line);
    ZORV_THROW(SecretError("the password" + where + " is longer than " +
                           std::to_string(kMaxPasswordLength) + " bytes"));
  }
  // where starts with a space or is empty, giving "no password in PATH" for a file and "no
  // password given" at the prompt.
  if (line.empty())
    ZORV_THROW(SecretError("no password" + (where.empty() ? std::string(" given") : where)));
  return Secret(std::move(line));
}

}  // namespace

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  // The old secret is overwritten before its string is replaced; afterwards the move could release
  // that memory with the text still in it.
  Wipe();
  text_ = std::move(other.text_);
  other.Wipe();
  return *this;
}

void Secret::Wipe() noexcept { WipeString(text_); }

Secret ReadSecretFile(const std::string& path) {
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ZORV_THROW(SecretError("cannot open " + path + ": " + std::strerror(errno)));
  const FdCloser closer(fd);
  return ReadPasswordLine(fd, " in " + path);
}

bool CanPrompt() {
  // /dev/tty is the controlling terminal, so prompting remains possible when standard input and
  // output are redirected. This is only a probe: PromptSecret opens it again.
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Secret PromptSecret(const std::string& prompt) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) ZORV_THROW(SecretError("no terminal to ask for the password on"));
  termios old{};
  // When the settings cannot be read they are neither changed nor restored.
  const bool haveTerm = ::tcgetattr(fd, &old) == 0;
  if (haveTerm) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still shows the newline on Enter, so later output starts on a fresh line. TCSAFLUSH
    // in the call below discards input typed before echo went off.
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  (void)!::write(fd, prompt.data(), prompt.size());
  const FdCloser closer(fd);
  try {
    Secret secret = ReadPasswordLine(fd, "");
    if (haveTerm) ::tcsetattr(fd, TCSAFLUSH, &old);
    return secret;
  } catch (...) {
    // Restored on failure too, or the user's shell would be left without echo. closer is destroyed
    // only after this, so fd is still open here.
    if (haveTerm) ::tcsetattr(fd, TCSAFLUSH, &old);
    throw;
  }
}

}  // namespace wsadmin
