// Reading a whole file into memory, for files that are read and compared as
// bytes (configuration versions, journal records). Pure functions over the
// file system; safe from several threads.
#pragma once

#include <cstddef>
#include <string>

namespace zorv::qor::osdep {

enum class FileBytesResult {
  kRead,      // *bytes holds the whole file
  kMissing,   // no file at path (ENOENT, ENOTDIR); *bytes is empty
  kTooLarge,  // the file holds more than limit bytes; *bytes is empty
};

// Reads the regular file at path into *bytes (replacing its content).
// Raises PosixError when the file exists but cannot be opened or read, or is
// not a regular file (EISDIR); *bytes is then empty.
FileBytesResult ReadFileBytes(const std::string& path, std::string* bytes,
                              std::size_t limit = std::size_t{64} << 20);

}  // namespace zorv::qor::osdep
