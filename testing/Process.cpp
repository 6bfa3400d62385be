#include "testing/Process.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <sstream>

extern char** environ;

namespace zorv::testing {

int ThreadCount() {
  DIR* directory = ::opendir("/proc/self/task");
  if (directory == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(directory);
  return count;
}

int RunSelf(const std::string& filter, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env(extraEnv);
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // A cross build's binary runs under the emulator the build names (an
  // emulator's /proc/self/exe reads as the binary it runs).
  std::vector<std::string> words;
  std::istringstream emulator(ZORV_TEST_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  std::string program = "/proc/self/exe";
  if (!words.empty()) {
    char self[PATH_MAX];
    const ssize_t length = ::readlink(program.c_str(), self, sizeof self - 1);
    if (length <= 0) return -1;
    program.assign(self, static_cast<std::size_t>(length));
  }
  words.push_back(program);
  words.push_back("--gtest_filter=" + filter);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace zorv::testing
