// Process-wide settings changed for one scope and restored afterwards: an
// environment variable, the umask, the C locale, the file size limit. Tests
// only; not thread-safe (each of these is process-wide state).
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace zorv::testing {

// Sets (or, with std::nullopt, unsets) an environment variable for a scope;
// the previous value (or its absence) comes back at the end.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets the process umask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// Switches the C locale (LC_ALL) for a scope and restores "C" afterwards.
// ok() is false when the locale is not installed (the locale is then
// unchanged).
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name);
  ~ScopedLocale();
  ScopedLocale(const ScopedLocale&) = delete;
  ScopedLocale& operator=(const ScopedLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_;
};

// The two locales conversions are tested under.
inline constexpr const char* kAsciiLocale = "C";
inline constexpr const char* kUtf8Locale = "C.UTF-8";

// While it lives, files cannot grow past bytes: a write across the limit is
// short and the next one fails with EFBIG (SIGXFSZ is ignored meanwhile),
// the way writes on a full disk fail.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct sigaction previousAction_ {};
  struct rlimit saved_ {};
};

}  // namespace zorv::testing
