#include "platform/host/StaticFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ws::platform::runtime {
namespace {

constexpr std::string_view kPrefix = "/console/";

const char* TypeFor(std::string_view name) {
  static const struct {
    const char* extension;
    const char* type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& t : kTypes) {
    std::string_view ext = t.extension;
    if (name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext) return t.type;
  }
  return nullptr;
}

bool IsPlainName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// 64-bit FNV-1a: the tag only has to change when the content does.
std::string EtagOf(const std::string& body) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : body) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(h));
  return buf;
}

struct Walk {
  std::map<std::string, StaticFile, std::less<>>& files;
  std::vector<std::string>& problems;
  std::size_t total = 0;

  // relative: "" or "js/" (always ending in '/').
  void Directory(int dirFd, const std::string& shown, const std::string& relative, int depth) {
    DIR* dir = fdopendir(dirFd);
    if (dir == nullptr) {
      close(dirFd);
      problems.push_back(shown + ": " + std::strerror(errno));
      return;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
    while (dirent* entry = readdir(dir)) {
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      std::string path = shown + "/" + name;
      if (!IsPlainName(name)) {
        problems.push_back(path + ": name skipped");
        continue;
      }
      int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        problems.push_back(path + ": " + std::strerror(errno));
        continue;
      }
      struct stat st;
      if (fstat(fd, &st) != 0) {
        problems.push_back(path + ": " + std::strerror(errno));
        close(fd);
      } else if (S_ISDIR(st.st_mode)) {
        if (depth >= StaticFiles::kMaxDepth) {
          problems.push_back(path + ": too deep, skipped");
          close(fd);
        } else {
          Directory(fd, path, relative + name + "/", depth + 1);
        }
      } else {
        File(fd, st, path, relative + name);
        close(fd);
      }
    }
  }

  void File(int fd, const struct stat& st, const std::string& path, const std::string& relative) {
    const char* type = TypeFor(relative);
    if (!S_ISREG(st.st_mode) || type == nullptr) {
      problems.push_back(path + ": not a file of a known type, skipped");
      return;
    }
    // Compared as the 64-bit offset it is: on a 32-bit target a size past
    // 2^32 would wrap to a small one.
    if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > StaticFiles::kMaxFileSize ||
        total + static_cast<std::size_t>(st.st_size) > StaticFiles::kMaxTotalSize ||
        files.size() >= StaticFiles::kMaxFiles) {
      problems.push_back(path + ": over the size or count limit, skipped");
      return;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    StaticFile file;
    file.contentType = type;
    file.body.resize(size);
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = read(fd, &file.body[done], size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (done != size) {
      problems.push_back(path + ": short read, skipped");
      return;
    }
    total += size;
    file.etag = EtagOf(file.body);
    std::string url = std::string(kPrefix) + relative;
    if (relative == "index.html") files.emplace("/", file);
    files.emplace(std::move(url), std::move(file));
  }
};

}  // namespace

StaticFiles StaticFiles::Load(const std::string& dir, std::vector<std::string>& problems) {
  StaticFiles result;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) problems.push_back(dir + ": " + std::strerror(errno));
    return result;
  }
  Walk walk{result.files_, problems};
  walk.Directory(fd, dir, "", 0);
  return result;
}

const StaticFile* StaticFiles::Find(std::string_view urlPath) const {
  auto it = files_.find(urlPath);
  return it == files_.end() ? nullptr : &it->second;
}

bool StaticFiles::IsConsolePath(std::string_view urlPath) {
  return urlPath == "/" || urlPath.substr(0, kPrefix.size()) == kPrefix;
}

}  // namespace ws::platform::runtime
