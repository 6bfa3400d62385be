#include "testing/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>

extern char** environ;

namespace zorv::testing {
namespace {

// The words a cross build puts before a program of its own (ZORV_TEST_EMULATOR).
std::vector<std::string> EmulatorWords() {
  std::vector<std::string> words;
  std::istringstream emulator(ZORV_TEST_EMULATOR);
  for (std::string word; emulator >> word;) words.push_back(word);
  return words;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Whether posix_spawnp would find name as an executable file. Checked
// before spawning: where the system reports a failed exec only through the
// child's exit (127, as under an emulator), a missing program would otherwise
// read as one that ran.
bool Runnable(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// Reads the two pipes until both are closed, out into one text, err into the other.
void Drain(int out, int err, std::string& outText, std::string& errText) {
  pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
  std::string* texts[2] = {&outText, &errText};
  int open = 2;
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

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
  std::vector<char*> envp = Pointers(env);
  // A cross build's binary runs under the emulator the build names (an
  // emulator's /proc/self/exe reads as the binary it runs).
  std::vector<std::string> words = EmulatorWords();
  std::string program = "/proc/self/exe";
  if (!words.empty()) {
    char self[PATH_MAX];
    const ssize_t length = ::readlink(program.c_str(), self, sizeof self - 1);
    if (length <= 0) return -1;
    program.assign(self, static_cast<std::size_t>(length));
  }
  words.push_back(program);
  words.push_back("--gtest_filter=" + filter);
  std::vector<char*> argv = Pointers(words);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  ProgramResult result;
  if (argv.empty() || !Runnable(argv[0])) return result;
  // The input waits in a file of its own, so a program that never reads it
  // cannot block this process.
  const int in = ::memfd_create("program-input", MFD_CLOEXEC);
  int out[2] = {-1, -1}, err[2] = {-1, -1};
  const bool ready =
      in >= 0 && ::write(in, input.data(), input.size()) == static_cast<ssize_t>(input.size()) &&
      ::lseek(in, 0, SEEK_SET) == 0 && ::pipe2(out, O_CLOEXEC) == 0 && ::pipe2(err, O_CLOEXEC) == 0;
  pid_t pid = -1;
  if (ready) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> words(argv);
    std::vector<char*> pointers = Pointers(words);
    if (::posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) {
      pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  for (int fd : {in, out[1], err[1]}) {
    if (fd >= 0) ::close(fd);
  }
  if (pid > 0) Drain(out[0], err[0], result.out, result.err);
  for (int fd : {out[0], err[0]}) {
    if (fd >= 0) ::close(fd);
  }
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    result.status = WEXITSTATUS(status);
  }
  return result;
}

std::vector<std::string> BuiltProgram(const std::string& path) {
  std::vector<std::string> words = EmulatorWords();
  words.push_back(path);
  return words;
}

pid_t GonePid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

}  // namespace zorv::testing
