// Passwords in wsadmin: read from a file (its first line) or typed at the
// terminal without echo, held in a string that is wiped when it goes. They
// never come from the command line or the environment. Not thread-safe.
#pragma once

#include <cstddef>
#include <string>

#include "clients/wsadmin/Failure.h"

namespace wsadmin {

constexpr std::size_t kMaxPasswordLength = 1024;

// A string wiped (every byte overwritten) when destroyed or reassigned.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  ~Secret() { Wipe(); }

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }
  void Wipe() noexcept;

 private:
  std::string text_;
};

class SecretError : public Error {
 public:
  using Error::Error;
};

// The first line of path ("-" is standard input), without its line end and
// a '\r' before it. Raises SecretError when the file cannot be read, is
// empty, or its first line passes kMaxPasswordLength bytes.
Secret ReadSecretFile(const std::string& path);

// Whether a prompt can be shown (the process has a controlling terminal).
bool CanPrompt();

// Asks on the terminal (/dev/tty) with echo off. Raises SecretError without
// a terminal, on end of input, or for an empty answer.
Secret PromptSecret(const std::string& prompt);

}  // namespace wsadmin
