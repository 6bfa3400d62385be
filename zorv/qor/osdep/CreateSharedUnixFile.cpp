#include "zorv/qor/osdep/CreateSharedUnixFile.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/BinaryFile.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/Sleep.h"

namespace zorv::qor::osdep {

int CreateSharedUnixFile(const NarrowString& path) {
  int accessFailures = 0;
  int fd;
  for (;;) {
    fd = open(path.CStr(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd != -1) break;
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EACCES || ++accessFailures >= 3) ZORV_THROW(PosixError(error));
    SleepMilliseconds(1);
  }
  int result;
  do result = fchmod(fd, 0666);
  while (result != 0 && errno == EINTR);
  if (result != 0 && errno != EPERM) {
    CloseDescriptor(fd);
    ZORV_THROW(PosixError(EPERM));
  }
  return fd;
}

}  // namespace zorv::qor::osdep
