#include "zorv/qor/osdep/GetFileSize.h"

#include <sys/stat.h>

#include <cerrno>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

constexpr int64_t kSecondsFrom1904To1970 = 2082844800;

int StatRetry(const NarrowString& path, struct stat* info) {
  int result;
  do result = stat(path.CStr(), info);
  while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

int64_t GetFileSize(const WideString& path) {
  struct stat info;
  if (StatRetry(NarrowString(path), &info) != 0) ZORV_THROW(PosixError());
  return static_cast<int64_t>(info.st_size);
}

Timestamp GetFileModificationTime(const WideString& path) {
  struct stat info;
  if (StatRetry(NarrowString(path), &info) != 0) return Timestamp::NoTime();
  return Timestamp::FromSeconds(static_cast<int64_t>(info.st_mtime) + kSecondsFrom1904To1970);
}

}  // namespace zorv::qor::osdep
