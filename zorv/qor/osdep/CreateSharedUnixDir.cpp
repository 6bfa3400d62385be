#include "zorv/qor/osdep/CreateSharedUnixDir.h"

#include <sys/stat.h>

#include <cerrno>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/path.h"

namespace zorv::qor::osdep {

void CreateSharedUnixDir(const WideString& dir) {
  if (!IsDirectory(dir)) CreateDirectories(dir, 0777);
  if (!IsDirectory(dir)) ZORV_THROW(PosixError(ENOTDIR));
  const NarrowString narrow(dir);
  int result;
  do result = chmod(narrow.CStr(), 0777);
  while (result != 0 && errno == EINTR);
  if (result != 0 && errno != EPERM) ZORV_THROW(PosixError());
}

}  // namespace zorv::qor::osdep
