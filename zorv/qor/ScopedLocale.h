// Test helper: switches the process's C locale (LC_ALL) for the lifetime of
// the object and restores "C" afterwards. Tests only; not thread-safe.
#pragma once

#include <clocale>

namespace zorv::qor::test {

class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {}
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  ~ScopedLocale() { std::setlocale(LC_ALL, "C"); }
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// The two locales conversions are tested under.
inline constexpr const char* kAsciiLocale = "C";
inline constexpr const char* kUtf8Locale = "C.UTF-8";

}  // namespace zorv::qor::test
