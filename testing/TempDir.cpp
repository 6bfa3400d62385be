#include "testing/TempDir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zorv::testing {
namespace {

// Removes the entry name in the directory parent. A directory is first given
// back its owner's permissions (a test may have made it read-only or
// unreadable), then opened without following a link, emptied and removed; a
// link is removed itself. Returns false when something stays.
bool RemoveAt(int parent, const char* name) {
  struct stat info;
  if (::fstatat(parent, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
  if ((info.st_mode & S_IRWXU) != S_IRWXU) ::fchmodat(parent, name, info.st_mode | S_IRWXU, 0);
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* directory = ::fdopendir(fd);
  if (directory == nullptr) {
    ::close(fd);
    return false;
  }
  bool removed = true;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") removed = RemoveAt(fd, child.c_str()) && removed;
  }
  ::closedir(directory);
  return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 && removed;
}

}  // namespace

bool RemoveTree(const std::string& path) { return RemoveAt(AT_FDCWD, path.c_str()); }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/zorv-test-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (!path_.empty() && !RemoveTree(path_)) std::perror(("removing " + path_).c_str());
}

std::string TempDir::Write(const std::string& rel, const std::string& content) const {
  const std::string full = File(rel);
  const std::size_t slash = full.rfind('/');
  if (slash > path_.size()) MakeDirs(full.substr(0, slash));
  WriteText(full, content);
  return full;
}

std::string TempDir::Read(const std::string& rel) const { return ReadText(File(rel)); }

std::vector<std::string> TempDir::Entries() const { return DirectoryEntries(path_); }

std::vector<std::string> DirectoryEntries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* directory = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(directory)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(directory);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteText(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool CopyFile(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;  // before to is made
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  // Inserting an empty stream buffer counts as a failure of the insertion.
  if (in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
  out.close();
  return !in.bad() && !out.fail();
}

void MakeDirs(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    ::mkdir(path.substr(0, at).c_str(), 0755);
  }
  ::mkdir(path.c_str(), 0755);
}

}  // namespace zorv::testing
