// Whole-file reading and atomic replacement for the small data files of the
// platform stand-ins (the user table, the authentication library's data, the
// API key store), on zorv/qor/osdep/FileContents.h. Thread safety: the
// functions keep no state; two writers of one file at the same time each
// replace it whole, and the last rename wins.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zorv::platform::users {

// The largest data file read.
constexpr std::size_t kMaxDataFileSize = std::size_t{16} << 20;

// The whole content of path, or nullopt when it does not exist. Raises
// zorv::qor::osdep::PosixError on any other failure to open or read it, and
// for a file of more than kMaxDataFileSize bytes (EFBIG).
std::optional<std::string> ReadDataFile(const std::string& path);

// Replaces path with bytes (zorv::qor::osdep::ReplaceFileContents: a
// temporary file ".<name>.TMP<pid>-XXXXXX" beside it, given mode, flushed and
// renamed over path, then the directory flushed), so readers see either the
// old or the new content, never a mix. Raises zorv::qor::osdep::PosixError
// when a step fails; path is then unchanged and the temporary file removed.
// The directory must exist.
void ReplaceDataFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace zorv::platform::users
