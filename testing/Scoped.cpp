#include "testing/Scoped.h"

#include <sys/stat.h>

#include <clocale>
#include <cstdlib>

namespace zorv::testing {

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    ::setenv(name, value->c_str(), 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedUmask::ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
ScopedUmask::~ScopedUmask() { ::umask(old_); }

ScopedLocale::ScopedLocale(const char* name) : ok_(std::setlocale(LC_ALL, name) != nullptr) {}
ScopedLocale::~ScopedLocale() { std::setlocale(LC_ALL, "C"); }

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &previousAction_);
  ::getrlimit(RLIMIT_FSIZE, &saved_);
  struct rlimit small = saved_;
  small.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &small);
}

FileSizeLimit::~FileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &saved_);
  ::sigaction(SIGXFSZ, &previousAction_, nullptr);
}

}  // namespace zorv::testing
