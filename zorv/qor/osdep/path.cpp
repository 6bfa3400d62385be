#include "zorv/qor/osdep/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

template <typename String>
bool IsAbsoluteText(const String& path) {
  return path.Length() > 0 && path[0] == '/';
}

template <typename String>
String JoinText(const String& dir, const String& name) {
  if (IsAbsoluteText(name) || dir.IsEmpty()) return name;
  String result(dir);
  if (dir[dir.Length() - 1] != '/') result += typename String::CharType('/');
  result += name;
  return result;
}

template <typename String>
String FileNameText(const String& path) {
  const uint32_t slash = path.ReverseFind(typename String::CharType('/'));
  if (slash == NoPosition) return path;
  return path.SubString(slash + 1);
}

template <typename String>
String DirectoryNameText(const String& path) {
  const uint32_t length = path.Length();
  uint32_t first = 0;
  while (first < length && path[first] == '/') ++first;
  if (first == length) return path;
  uint32_t last = length;  // index of the last '/' after position first
  for (uint32_t i = length; i > first; --i) {
    if (path[i - 1] == '/') {
      last = i - 1;
      break;
    }
  }
  if (last == length) return path.SubString(0, first);
  uint32_t runStart = last;
  while (runStart > 0 && path[runStart - 1] == '/') --runStart;
  return path.SubString(0, runStart);
}

int StatRetry(const char* path, struct stat* info) {
  int result;
  do result = stat(path, info);
  while (result != 0 && errno == EINTR);
  return result;
}

int LstatRetry(const char* path, struct stat* info) {
  int result;
  do result = lstat(path, info);
  while (result != 0 && errno == EINTR);
  return result;
}

void CreateDirectoriesImpl(const WideString& path, bool withMode, mode_t mode) {
  if (!IsAbsolutePath(path)) ZORV_THROW(exception::InvalidArgument());
  const uint32_t lastSlash = path.ReverseFind(L'/');
  const NarrowString cut(path.SubString(0, lastSlash + 1));

  std::vector<uint32_t> prefixEnds;  // each prefix is [0, end)
  for (uint32_t i = 1; i < cut.Length(); ++i) {
    if (cut[i] == '/') prefixEnds.push_back(i);
  }
  prefixEnds.push_back(cut.Length());

  for (uint32_t end : prefixEnds) {
    const NarrowString prefix = cut.SubString(0, end);
    struct stat info;
    if (StatRetry(prefix.CStr(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
    int result;
    do result = mkdir(prefix.CStr(), withMode ? mode : 0700);
    while (result != 0 && errno == EINTR);
    int error = result == 0 ? 0 : errno;
    if (result == 0 && withMode) {
      do result = chmod(prefix.CStr(), mode);
      while (result != 0 && errno == EINTR);
      if (result != 0) {
        error = errno;
        while (rmdir(prefix.CStr()) != 0 && errno == EINTR) {
        }
      }
    }
    if (error == EEXIST) ZORV_THROW(exception::ObjectAlreadyExists());
    if (error != 0) ZORV_THROW(exception::AccessDenied(prefix));
  }
}

}  // namespace

bool IsAbsolutePath(const WideString& path) { return IsAbsoluteText(path); }
bool IsAbsolutePath(const NarrowString& path) { return IsAbsoluteText(path); }

WideString JoinPath(const WideString& dir, const WideString& name) { return JoinText(dir, name); }
NarrowString JoinPath(const NarrowString& dir, const NarrowString& name) {
  return JoinText(dir, name);
}

WideString GetFileName(const WideString& path) { return FileNameText(path); }
NarrowString GetFileName(const NarrowString& path) { return FileNameText(path); }

WideString GetDirectoryName(const WideString& path) { return DirectoryNameText(path); }
NarrowString GetDirectoryName(const NarrowString& path) { return DirectoryNameText(path); }

void AddTrailingSeparator(WideString& path) {
  if (path.IsEmpty()) ZORV_THROW(exception::InvalidArgument());
  if (path[path.Length() - 1] != L'/') path += L'/';
}

bool IsDirectory(const WideString& path) {
  if (!IsAbsolutePath(path)) return false;
  struct stat info;
  if (StatRetry(NarrowString(path).CStr(), &info) != 0) return false;
  return S_ISDIR(info.st_mode);
}

bool IsSymbolicLink(const WideString& path) {
  if (!IsAbsolutePath(path)) return false;
  struct stat info;
  if (LstatRetry(NarrowString(path).CStr(), &info) != 0) return false;
  return S_ISLNK(info.st_mode);
}

bool IsRegularFile(const WideString& path) {
  if (!IsAbsolutePath(path)) ZORV_THROW(exception::InvalidArgument());
  return IsRegularFile(NarrowString(path).CStr());
}

bool IsRegularFile(const char* path) {
  if (path == nullptr || path[0] != '/') ZORV_THROW(exception::InvalidArgument());
  struct stat info;
  if (StatRetry(path, &info) != 0) {
    const int error = errno;
    if (error == ENOENT) return false;
    ZORV_THROW(PosixError(error));
  }
  return S_ISREG(info.st_mode);
}

WideString ReadSymbolicLink(const WideString& path) {
  if (!IsAbsolutePath(path) || !IsSymbolicLink(path)) ZORV_THROW(exception::InvalidArgument());
  const NarrowString narrow(path);
  struct stat info;
  if (LstatRetry(narrow.CStr(), &info) != 0) ZORV_THROW(PosixError());
  // A link whose size lstat does not know (some pseudo file systems report
  // 0) is read into a buffer of the largest path size instead.
  const size_t size = info.st_size > 0 ? static_cast<size_t>(info.st_size) : PATH_MAX;
  std::vector<char> buffer(size);
  ssize_t got;
  do got = readlink(narrow.CStr(), buffer.data(), buffer.size());
  while (got < 0 && errno == EINTR);
  if (got < 0) ZORV_THROW(PosixError());
  return WideString(buffer.data(), buffer.data() + got);
}

void CreateDirectories(const WideString& path) { CreateDirectoriesImpl(path, false, 0); }
void CreateDirectories(const WideString& path, mode_t mode) {
  CreateDirectoriesImpl(path, true, mode);
}

}  // namespace zorv::qor::osdep
