#include "zorv/qor/osdep/PosixError.h"

#include <cerrno>
#include <cstring>

namespace zorv::qor::osdep {
namespace {

NarrowString ErrorText(int error) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be the buffer; it
  // is thread-safe, unlike strerror.
  const char* text = strerror_r(error, buffer, sizeof buffer);
  return NarrowString(text);
}

}  // namespace

std::uint32_t OSException::GetErrorCode() const noexcept { return 42; }

PosixError::PosixError() : PosixError(errno) {}

PosixError::PosixError(int error) : OSException(ErrorText(error), error) {}

std::uint32_t PosixError::GetErrorCode() const noexcept {
  const int error = GetOSError();
  if (error == 0) return 0;
  if (error == ENOENT) return 7;
  return 42;
}

}  // namespace zorv::qor::osdep
