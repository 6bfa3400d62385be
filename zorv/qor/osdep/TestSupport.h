// Helpers shared by the tests of this folder and others (never linked into a
// library): a private temporary directory, scoped environment variables,
// re-running the current test binary for a single test in a fresh process and
// the id of a process that is gone.
#pragma once

#include <ftw.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace zorv::qor::osdep::testing {

// The id of a child that has exited and been reaped: no process has it until
// the system hands the id out again.
inline pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A fresh directory under $TMPDIR (or /tmp), removed with its content when
// the object goes away.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") +
                          "/zorv-osdep-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    nftw(path_.c_str(), Remove, 16, FTW_DEPTH | FTW_PHYS);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes content to the file rel (creating the directories on the way).
  std::string Write(const std::string& rel, const std::string& content) const {
    std::string full = path_ + "/" + rel;
    for (size_t at = full.find('/', path_.size() + 1); at != std::string::npos;
         at = full.find('/', at + 1)) {
      mkdir(full.substr(0, at).c_str(), 0755);
    }
    std::ofstream(full, std::ios::binary) << content;
    return full;
  }

 private:
  static int Remove(const char* path, const struct stat*, int, struct FTW*) {
    chmod(path, 0700);  // a test may have left a read-only directory behind
    std::remove(path);
    return 0;
  }
  std::string path_;
};

// Sets (or, with std::nullopt, unsets) an environment variable for a scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Sets the process umask for a scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// Runs this test binary again for the tests matching filter, with the extra
// environment entries ("NAME=value") added, and returns its exit status
// (0 when every selected test passed, -1 when it could not be run).
inline int RunSelf(const std::string& filter, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env(extraEnv);
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  std::string filterArg = "--gtest_filter=" + filter;
  char* argv[] = {program.data(), filterArg.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace zorv::qor::osdep::testing
