// Whole-file reading and atomic replacement for the small data files of the
// platform stand-ins (the user table, the authentication library's data).
// Thread safety: the functions keep no state; two writers of one file at the
// same time each replace it whole, and the last rename wins.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace zorv::platform::users {

// The whole content of path, or nullopt when it does not exist. Throws
// std::system_error on any other failure to open or read it.
std::optional<std::string> ReadDataFile(const std::string& path);

// Replaces path with bytes: they are written completely to a temporary file in
// the same directory (".<name>.TMP<pid>-XXXXXX", crypto::WriteTemporaryBeside),
// given mode, flushed to disk and renamed over path, so readers see either
// the old or the new content, never a mix. Throws std::system_error when any step fails; path is
// then unchanged and the temporary file removed. The directory must exist.
void ReplaceDataFile(const std::string& path, std::string_view bytes, mode_t mode = 0600);

}  // namespace zorv::platform::users
