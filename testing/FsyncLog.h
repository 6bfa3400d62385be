// A test binary that links zorv_testing_fsync_log has its own fsync: each call
// records the file (device and inode) of its descriptor and then goes on to
// the C library's fsync. Tests use it to see which files reached the disk,
// and to make fsync fail.
#pragma once

#include <sys/types.h>

#include <string>

namespace zorv::testing::fsync_log {

// Forgets the files recorded so far.
void Clear();

// True when fsync was called on the file that is now at path (renaming keeps
// a file's inode, so a temporary flushed before it became path counts).
bool WasFsynced(const std::string& path);

// While an object lives, every fsync records its file and then fails with
// error instead of flushing. One at a time.
class FailingFsync {
 public:
  explicit FailingFsync(int error);
  ~FailingFsync();
  FailingFsync(const FailingFsync&) = delete;
  FailingFsync& operator=(const FailingFsync&) = delete;
};

}  // namespace zorv::testing::fsync_log
