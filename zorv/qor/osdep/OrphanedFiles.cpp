#include "zorv/qor/osdep/OrphanedFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zorv::qor::osdep {

bool IsProcessGone(pid_t pid) {
  if (pid <= 0) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::size_t RemoveOrphanedFiles(const std::string& directory, WriterOfFile writerOf,
                                bool includeOwnProcess) noexcept {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return 0;
  const pid_t self = ::getpid();
  const int dirFd = ::dirfd(dir);
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    if (!writerOf(entry->d_name, &pid)) continue;
    if (pid == self ? !includeOwnProcess : !IsProcessGone(pid)) continue;
    struct stat info;
    if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    if (::unlinkat(dirFd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace zorv::qor::osdep
