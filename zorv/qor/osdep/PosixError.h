// The operating-system exceptions of the foundation: OSException carries an
// operating-system error number with a message, PosixError is the one raised
// for failed POSIX calls (and, with error 0, for dynamic-loader failures).
// Both are plain values like the rest of the family (zorv/qor/Exception.h);
// raise them with ZORV_THROW.
#pragma once

#include <cstdint>

#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"

namespace zorv::qor::osdep {

// what() is the message; GetErrorCode() 42; GetOSError() the error number.
class OSException : public exception::Exception {
 public:
  OSException() = default;
  OSException(const NarrowString& text, int error) : message_(text), osError_(error) {}

  const char* what() const noexcept override { return message_.CStr(); }
  std::uint32_t GetErrorCode() const noexcept override;
  virtual int GetOSError() const noexcept { return osError_; }
  const NarrowString& GetMessage() const noexcept { return message_; }

 private:
  NarrowString message_;
  int osError_ = 0;
};

// GetErrorCode(): 0 when the error number is 0, 7 for ENOENT, otherwise 42.
class PosixError : public OSException {
 public:
  // errno is read first; the message is strerror of that value.
  PosixError();
  // The message is strerror(error).
  explicit PosixError(int error);
  // The message is text.
  PosixError(const NarrowString& text, int error) : OSException(text, error) {}

  std::uint32_t GetErrorCode() const noexcept override;
};

}  // namespace zorv::qor::osdep
