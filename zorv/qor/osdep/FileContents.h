// A whole file's contents: reading one into memory within a size limit, and
// replacing one atomically, so that a reader (or the file system after a
// crash) sees either the old bytes or the new ones, never a mix. Pure
// functions over the file system; safe from several threads (two writers of
// one file each replace it whole, and the last rename wins).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv::qor::osdep {

enum class FileContentsResult {
  kRead,      // *bytes holds the whole file
  kMissing,   // no file at path (ENOENT, ENOTDIR); *bytes is empty
  kTooLarge,  // the file holds more than limit bytes; *bytes is empty
};

// Reads the regular file at path into *bytes (replacing its content); a file
// of exactly limit bytes is read, one byte more is kTooLarge, also when the
// file grows past the limit while it is read. Raises PosixError when the file
// exists but cannot be opened or read, or is not a regular file (EISDIR);
// *bytes is then empty.
FileContentsResult ReadFileContents(const std::string& path, std::string* bytes,
                                    std::size_t limit = std::size_t{64} << 20);

// Writes bytes to a new temporary file ".<name>.TMP<pid>-XXXXXX" beside path
// (zorv::ini::TemporaryTemplateBeside, so that a later start-up can remove
// it once this process is gone), gives it mode, flushes it to disk (fsync)
// and returns its path. Raises PosixError when a step fails; no temporary
// file remains then. The directory of path must exist.
std::string WriteTemporaryBeside(const std::string& path, std::string_view bytes, mode_t mode);

// Replaces (or creates) path with bytes: WriteTemporaryBeside, then rename
// over path, then fsync of the directory so that the rename itself survives
// a crash. Raises PosixError when a step fails; path is then unchanged (a
// failed directory flush after the rename leaves the new content, which is
// the one readers see) and the temporary file is gone.
void ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t mode = 0600);

// Creates path with bytes unless a file is there already: WriteTemporaryBeside,
// then link to path, then fsync of the directory. Returns true when this call
// created path, false when path existed (left as it was). Raises PosixError
// when a step fails; no temporary file remains.
bool CreateFileContents(const std::string& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace zorv::qor::osdep
