#include "testing/TempDir.h"

#include <dirent.h>
#include <ftw.h>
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

// nftw callbacks carry no context; the result of one RemoveTree per thread.
thread_local bool removeFailed = false;

// Pre-order: a directory a test made read-only (or unreadable) gets its
// permissions back before nftw opens it.
int OpenUp(const char* path, const struct stat* info, int type, struct FTW*) {
  if (type == FTW_D || type == FTW_DNR) {
    if ((info->st_mode & S_IRWXU) != S_IRWXU) ::chmod(path, info->st_mode | S_IRWXU);
  }
  return 0;
}

// Post-order: children before their directory.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  if (std::remove(path) != 0 && errno != ENOENT) removeFailed = true;
  return 0;
}

}  // namespace

bool RemoveTree(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  removeFailed = false;
  if (S_ISDIR(info.st_mode)) {
    ::nftw(path.c_str(), OpenUp, 16, FTW_PHYS);
    ::nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  } else if (::unlink(path.c_str()) != 0) {
    removeFailed = true;
  }
  return !removeFailed;
}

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

void MakeDirs(const std::string& path) {
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    ::mkdir(path.substr(0, at).c_str(), 0755);
  }
  ::mkdir(path.c_str(), 0755);
}

}  // namespace zorv::testing
