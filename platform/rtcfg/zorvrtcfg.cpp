// zorvrtcfg: the controller's runtime configuration tool.
//
//   zorvrtcfg --set section=S,token=T,value=V
//
// Stores T = V (as quoted text) in section S of $ZORVSYSROOT/etc/pellar/zorvrt.ini,
// creating the file when it does not exist, and replaces the file atomically.
// Exit status: 0 done; 1 the file cannot be read or written; 2 bad usage.
// S and T must be non-empty, contain no ',' and be names an INI file can
// hold (otherwise: bad usage); V is the rest of the argument after "value="
// and may be empty or contain ','.
//
// Runs that overlap are serialised by an exclusive flock on the lock file
// zorvrt.ini.lock beside the file (created when missing, never removed), held
// from before the file is read until after it is replaced, so every run
// succeeds and no run loses another's setting.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ini/IniText.h"
#include "zorv/qor/osdep/SystemRoot.h"

namespace {

namespace ini = zorv::ini;

int Usage(const char* message) {
  std::fprintf(stderr, "zorvrtcfg: %s\nusage: zorvrtcfg --set section=S,token=T,value=V\n",
               message);
  return 2;
}

// Takes "name=" followed by text up to the next ',' off the front of rest.
bool TakeField(std::string& rest, const char* name, std::string& value) {
  const std::string prefix = std::string(name) + "=";
  if (rest.compare(0, prefix.size(), prefix) != 0) return false;
  rest.erase(0, prefix.size());
  const std::size_t comma = rest.find(',');
  if (comma == std::string::npos) return false;
  value = rest.substr(0, comma);
  rest.erase(0, comma + 1);
  return !value.empty();
}

// Takes the exclusive lock of the file at path, waiting for other runs;
// the lock lasts until the process ends. False (with a message) on failure.
bool LockFileOf(const std::string& path) {
  const std::string lockPath = path + ".lock";
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  int result = fd < 0 ? -1 : 0;
  if (fd >= 0) {
    do result = ::flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
  }
  if (result != 0) {
    std::fprintf(stderr, "zorvrtcfg: cannot write %s (lock file %s: %s)\n", path.c_str(),
                 lockPath.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--set") != 0)
    return Usage("expected --set and one setting");
  std::string rest = argv[2];
  std::string section;
  std::string token;
  if (!TakeField(rest, "section", section) || !TakeField(rest, "token", token) ||
      rest.compare(0, 6, "value=") != 0) {
    return Usage("the setting must read section=S,token=T,value=V");
  }
  const std::string value = rest.substr(6);

  const std::string path = zorv::qor::osdep::ConfigToolIniPath();
  ini::IniTextPtr document(ini::CreateIniText());
  if (!document) {
    std::fprintf(stderr, "zorvrtcfg: out of memory\n");
    return 1;
  }
  // Names the file cannot hold are bad usage whatever the state of the file.
  if (ini::SetText(document.get(), section.c_str(), token.c_str(), value.c_str()) ==
      ini::kIniEmptyName) {
    return Usage("the section and token must be names an INI file can hold");
  }
  document.reset(ini::CreateIniText());
  if (!document) {
    std::fprintf(stderr, "zorvrtcfg: out of memory\n");
    return 1;
  }
  if (!LockFileOf(path)) return 1;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    const int read = ini::ReadFile(document.get(), path.c_str());
    if (read != 0) {
      std::fprintf(stderr, "zorvrtcfg: cannot read %s (%d)\n", path.c_str(), read);
      return 1;
    }
  }
  const int stored = ini::SetText(document.get(), section.c_str(), token.c_str(), value.c_str());
  if (stored == ini::kIniEmptyName) {
    // A name the file cannot hold (blank, a line end, "]" in the section,
    // "=" in the token, a token starting with ";" or "[") is a bad argument.
    return Usage("the section and token must be names an INI file can hold");
  }
  if (stored <= 0) {
    std::fprintf(stderr, "zorvrtcfg: cannot store %s in [%s]\n", token.c_str(), section.c_str());
    return 1;
  }
  const int written = ini::WriteFile(document.get(), path.c_str());
  if (written != 0) {
    std::fprintf(stderr, "zorvrtcfg: cannot write %s (%d)\n", path.c_str(), written);
    return 1;
  }
  return 0;
}
