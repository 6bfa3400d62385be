// Replacing a set of files, in one directory or several, completely or not
// at all, also across a crash. Each new content goes into a fresh staged file
// beside its target; only when every file of the set is staged and flushed
// is a commit record written (a small file in the record directory listing
// staged path -> target path, flushed), then every staged file is renamed
// over its target, the directories are flushed and the record is removed. A
// crash before the record leaves every target as it was (the staged files
// are orphans, removed later by RecoverFileSets); a crash after it leaves a
// record that RecoverFileSets rolls forward, so the whole set lands.
//
// Staged files are named ".stage.<pid>.<seq>.<8 hex digits>.<start of the
// target's name>", with the writer's process id, so that an orphan can be
// told from a file still being written by a live process.
//
// One FileSetCommit is used by one thread; several may work at once, in one
// process or several: commits that share a record directory are serialised by
// a lock file there (".import.lock"), and the last rename of a target wins.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

// True when name (without directory) is a staged file of this scheme (also a
// commit record being written); *pid is then its writer's process id.
bool IsStagedFileName(const char* name, pid_t* pid);

// True when name (without directory) begins like a file this scheme keeps
// beside the targets (a staged file, the commit record, the lock file), so
// that a target of that name could be taken for one of them.
bool HasCommitFilePrefix(const std::string& name);

class FileSetCommit {
 public:
  // recordDirectory holds the commit record and the lock file; it must exist
  // when Commit runs. An empty recordDirectory commits without a record,
  // which is only all-or-nothing for a set of one file.
  explicit FileSetCommit(std::string recordDirectory);
  FileSetCommit(const FileSetCommit&) = delete;
  FileSetCommit& operator=(const FileSetCommit&) = delete;
  // Removes every staged or adopted file not committed.
  ~FileSetCommit();

  // Writes data[0, length) in full into a new staged file for the file `name`
  // of directory and starts writing it back to disk without waiting for it.
  // An existing target's permission bits and, where the process may set
  // them, owner and group are copied; a new file gets newFileMode minus the
  // umask. Raises zorv::qor::osdep::PosixError (the failing call's errno)
  // when the file cannot be made or written in full or its write-back fails
  // to start (a file system that offers no such start is not a failure), and
  // before making anything when name cannot name a file of directory
  // (EINVAL: empty, ".", ".." or holding '/'; ENAMETOOLONG: longer than the
  // file system takes); that staged file is removed and no target has
  // changed.
  void Stage(const std::string& directory, const std::string& name, const std::uint8_t* data,
             std::size_t length, mode_t newFileMode = 0600);

  // Takes over a file that someone else staged completely beside
  // targetPath, under a name IsStagedFileName accepts: it is committed with
  // the set and removed like the set's own staged files if the set is not.
  // Raises PosixError(EINVAL) when the two paths are not in one directory or
  // the staged name is not one of this scheme, and the errors of Stage for a
  // target name that cannot name a file there.
  void Adopt(const std::string& stagedPath, const std::string& targetPath);

  bool IsEmpty() const noexcept { return staged_.empty(); }
  // The files of the set in the order staged (index below Count()).
  std::size_t Count() const noexcept { return staged_.size(); }
  const std::string& StagedPath(std::size_t index) const { return staged_.at(index).staged; }
  const std::string& TargetPath(std::size_t index) const { return staged_.at(index).target; }
  // Forgets the files from index first on without removing them: whoever
  // handed them over owns them again.
  void Abandon(std::size_t first = 0) noexcept {
    if (first < staged_.size()) staged_.resize(first);
  }

  // Flushes every staged file to disk; under the record directory's lock,
  // rolls forward a record a crashed commit left there; checks that no
  // target is a directory; runs beforeRecord (if given); writes and flushes
  // the record; renames every staged file over its target in the order
  // staged (a symbolic link at a target is replaced, not followed); flushes
  // the directories; removes the record. Without a record directory,
  // beforeRecord runs before the first rename. Raises PosixError when a step
  // up to the record fails, and lets out whatever beforeRecord raises: no
  // target has changed and the staged files are still the set's. A rename
  // that fails after the record was written raises PosixError too, once
  // every other file of the set is in place and the staged file that could
  // not land is removed with the record (what RecoverFileSets would do).
  void Commit(const std::function<void()>& beforeRecord = nullptr);

 private:
  struct Staged {
    std::string staged;
    std::string target;
  };
  std::string recordDirectory_;
  std::vector<Staged> staged_;
};

// Under the lock of recordDirectory: rolls forward a commit record a crash
// left there, runs underLock (if given), then removes the orphaned staged
// files of every directory in stagingDirectories and of recordDirectory
// itself (see RemoveOrphanedFiles; files of this process only with
// includeOwnProcess). A record whose staged file is gone had that file
// renamed already; a pair whose target has become a directory is dropped.
// Returns false when the lock cannot be taken (a missing record directory
// is not a failure: there is nothing to recover). Never throws.
bool RecoverFileSets(const std::string& recordDirectory,
                     const std::vector<std::string>& stagingDirectories, bool includeOwnProcess,
                     const std::function<void()>& underLock = nullptr) noexcept;

// One file: Stage and Commit without a record.
void ReplaceFileContent(const zorv::qor::NarrowString& directory,
                        const zorv::qor::NarrowString& name, const std::uint8_t* data,
                        std::size_t length);

}  // namespace ws::runtime::sysAdmin
