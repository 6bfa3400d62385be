// The files wsadmin reads and writes on the administrator's machine:
// documents and backups read whole with a size bound, and files written so
// that a reader sees the old one or the whole new one. Safe on any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wsadmin {

constexpr std::size_t kMaxInputFile = std::size_t{64} << 20;

// The bytes of path ("-": standard input). Raises a usage CommandFailure,
// naming the file and the cause, when it cannot be opened or read or holds
// more than kMaxInputFile bytes.
std::vector<std::uint8_t> ReadWholeFile(const std::string& path);

// Writes data[0, size) to path with mode through a temporary file in the
// same directory, flushed to disk, that then replaces path by rename, the
// directory flushed after it (zorv::qor::osdep::ReplaceFileContents).
// Raises a refusal CommandFailure, naming the file and the cause, when any
// step fails; path is then unchanged and the temporary file removed.
void WriteFileReplacing(const std::string& path, const std::uint8_t* data, std::size_t size,
                        mode_t mode);

}  // namespace wsadmin
