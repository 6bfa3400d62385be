// Replacing files of one directory completely or not at all: each new
// content goes into a fresh temporary file beside its target, whose
// write-back to disk starts at once while the next ones are written; only
// when every file of the set is staged and flushed are they renamed over
// their targets. A reader sees either the old or the new file, never a
// truncated one, also after a crash or a full disk.
// One DirectoryUpdate is used by one thread; several may work on the same
// directory at once, the last rename of a target wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

class DirectoryUpdate {
 public:
  explicit DirectoryUpdate(const zorv::qor::NarrowString& directory);
  DirectoryUpdate(const DirectoryUpdate&) = delete;
  DirectoryUpdate& operator=(const DirectoryUpdate&) = delete;
  // Removes the temporary files of everything staged but not committed.
  ~DirectoryUpdate();

  // Writes data[0, length) in full into a new temporary file for the file
  // `name` of the directory and starts writing it back to disk without
  // waiting for it. An existing target's permission bits and, where the
  // process may set them, owner and group are copied; a new file gets 0600
  // minus the umask. Raises zorv::qor::osdep::PosixError
  // (the failing call's errno) when the file cannot be made or written in
  // full or its write-back fails to start (a file system that offers no
  // such start is not a failure); that temporary file is removed and no
  // target has changed.
  void Stage(const zorv::qor::NarrowString& name, const std::uint8_t* data, std::size_t length);

  // Flushes every staged file to disk, then renames each over its target in
  // the order staged (a symbolic link at a target is replaced, not followed)
  // and flushes the directory. Raises PosixError when a flush fails (no
  // target has changed) or a rename fails: the files renamed before it stay
  // replaced, that target and the later ones are unchanged.
  void Commit();

 private:
  struct Staged {
    std::string temporary;
    std::string target;
  };
  std::string directory_;
  std::vector<Staged> staged_;
};

// One file: Stage and Commit of a DirectoryUpdate.
void ReplaceFileContent(const zorv::qor::NarrowString& directory,
                        const zorv::qor::NarrowString& name, const std::uint8_t* data,
                        std::size_t length);

}  // namespace ws::runtime::sysAdmin
