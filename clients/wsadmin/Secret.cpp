#include "clients/wsadmin/Secret.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace wsadmin {
namespace {

void WipeString(std::string& s) noexcept {
  volatile char* p = s.empty() ? nullptr : &s[0];
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  s.clear();
}

// Reads one line from fd, at most kMaxPasswordLength bytes before the line
// end. Returns false when the limit is passed.
bool ReadLine(int fd, std::string& out) {
  char c;
  for (;;) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw SecretError(std::string("cannot read the password: ") + std::strerror(errno));
    if (n == 0 || c == '\n') break;
    if (out.size() >= kMaxPasswordLength) return false;
    out += c;
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  c = 0;
  return true;
}

}  // namespace

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.Wipe(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  Wipe();
  text_ = std::move(other.text_);
  other.Wipe();
  return *this;
}

void Secret::Wipe() noexcept { WipeString(text_); }

Secret ReadSecretFile(const std::string& path) {
  const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw SecretError("cannot open " + path + ": " + std::strerror(errno));
  Secret secret;
  std::string line;
  line.reserve(kMaxPasswordLength + 1);
  bool ok = false;
  try {
    ok = ReadLine(fd, line);
  } catch (...) {
    if (fd != STDIN_FILENO) ::close(fd);
    WipeString(line);
    throw;
  }
  if (fd != STDIN_FILENO) ::close(fd);
  if (!ok) {
    WipeString(line);
    throw SecretError("the password in " + path + " is longer than " +
                      std::to_string(kMaxPasswordLength) + " bytes");
  }
  if (line.empty()) throw SecretError("no password in " + path);
  secret = Secret(std::move(line));
  return secret;
}

bool CanPrompt() {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Secret PromptSecret(const std::string& prompt) {
  const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) throw SecretError("no terminal to ask for the password on");
  termios old{};
  const bool haveTerm = ::tcgetattr(fd, &old) == 0;
  if (haveTerm) {
    termios quiet = old;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  (void)!::write(fd, prompt.data(), prompt.size());
  std::string line;
  line.reserve(kMaxPasswordLength + 1);
  bool ok = false;
  try {
    ok = ReadLine(fd, line);
  } catch (...) {
    if (haveTerm) ::tcsetattr(fd, TCSAFLUSH, &old);
    ::close(fd);
    WipeString(line);
    throw;
  }
  if (haveTerm) ::tcsetattr(fd, TCSAFLUSH, &old);
  ::close(fd);
  if (!ok) {
    WipeString(line);
    throw SecretError("the password is longer than " + std::to_string(kMaxPasswordLength) + " bytes");
  }
  if (line.empty()) throw SecretError("no password given");
  return Secret(std::move(line));
}

}  // namespace wsadmin
