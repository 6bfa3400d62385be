// Low-level helpers for reading the small private files of the platform
// programs (keys) into memory the caller chooses, so that a secret never
// passes through an ordinary string. Writers use
// zorv/qor/osdep/FileContents.h. Thread safety: the functions keep no state.
#pragma once

#include <cstddef>
#include <string>

namespace zorv::platform::crypto {

// Opens path for reading (O_CLOEXEC, plus O_NOFOLLOW when noFollow), repeating
// on EINTR. Returns the descriptor, or -1 with errno set.
int OpenForReading(const std::string& path, bool noFollow);

// Reads up to size bytes into out, repeating on EINTR and short reads, and
// returns the number read (less than size only at the end of the file).
// Raises zorv::qor::osdep::PosixError naming what on a read error.
std::size_t ReadUpTo(int fd, void* out, std::size_t size, const std::string& what);

}  // namespace zorv::platform::crypto
