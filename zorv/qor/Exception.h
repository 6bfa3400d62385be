// The exception family of the library, rooted at exception::Exception (a
// std::exception). Throw sites use ZORV_THROW(object), which records the
// source file (static text, as the build names it) and line in the thrown
// copy; ZORV_THROW_UNLOCATED records none (line 0, file null).
// Exceptions are plain values owned by the throwing thread; nothing in the
// family holds resources besides the message text of the classes that carry
// one. what() never fails and never returns null.
//
// Error codes (GetErrorCode) and what() texts are fixed per class; the
// operating-system exceptions OSException and PosixError live in
// zorv/qor/osdep/PosixError.h and derive from Exception.
#pragma once

#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>

#include "zorv/qor/StringBase.h"

namespace zorv::qor::exception {

class Exception : public std::exception {
 public:
  Exception() noexcept = default;
  Exception(const Exception&) noexcept = default;
  Exception& operator=(const Exception&) noexcept = default;
  ~Exception() override = default;

  // "unspecified exception" for the root class.
  const char* what() const noexcept override;
  // 0xFFFFFFFF for the root class.
  virtual std::uint32_t GetErrorCode() const noexcept;

  // Line of the throw site; 0 when the throw site passed no location.
  std::int32_t GetSourceLine() const noexcept { return sourceLine_; }
  // Path of the throwing source file; null when no location was passed.
  const char* GetSourceFile() const noexcept { return sourceFile_; }
  // Used by ZORV_THROW; file must be static text.
  void SetSourceLocation(const char* file, std::int32_t line) noexcept {
    sourceFile_ = file;
    sourceLine_ = line;
  }

 private:
  std::int32_t sourceLine_ = 0;
  const char* sourceFile_ = nullptr;
};

// Declares a class with a fixed what() text and error code.
#define ZORV_DECLARE_FIXED_EXCEPTION(Name, Base)          \
  class Name : public Base {                              \
   public:                                                \
    Name() noexcept = default;                            \
    const char* what() const noexcept override;           \
    std::uint32_t GetErrorCode() const noexcept override; \
  }

// what() "Read file operation failed", code 0x8ABC7012.
ZORV_DECLARE_FIXED_EXCEPTION(FileReadFailed, Exception);
// what() "Write file operation failed", code 0x8ABC7011.
ZORV_DECLARE_FIXED_EXCEPTION(FileWriteFailed, Exception);
// what() "Out of range", code 0x8ABC7007. Raised by the guarded arithmetic.
ZORV_DECLARE_FIXED_EXCEPTION(OutOfRange, Exception);
// what() "Failed to deserialize", code 0x8ABC7014.
ZORV_DECLARE_FIXED_EXCEPTION(DeserializationError, Exception);
// what() "Buffer overflowed", code 0x8ABC7017.
ZORV_DECLARE_FIXED_EXCEPTION(BufferOverflow, Exception);
// what() "Installed library is of the wrong version", code 0x8ABC7001.
ZORV_DECLARE_FIXED_EXCEPTION(WrongLibraryVersion, Exception);
// what() "Invalid argument(s)", code 0x8ABC700F.
ZORV_DECLARE_FIXED_EXCEPTION(InvalidArgument, Exception);
// what() "Invalid UTF8 encoding sequence", code 0x8ABC7030.
ZORV_DECLARE_FIXED_EXCEPTION(InvalidSequence, Exception);
// what() "Invalid locale", code 0x8ABC7024.
ZORV_DECLARE_FIXED_EXCEPTION(InvalidLocale, Exception);
// what() "Operation timed out", code 0x8ABC7003.
ZORV_DECLARE_FIXED_EXCEPTION(Timeout, Exception);
// what() "Invalid operation", code 0x8ABC700E.
ZORV_DECLARE_FIXED_EXCEPTION(InvalidOperation, Exception);
// what() "Unable to convert.", code 0x8ABC7034.
ZORV_DECLARE_FIXED_EXCEPTION(UnableToConvert, Exception);
// what() "Object already exists", code 0x8ABC7009.
ZORV_DECLARE_FIXED_EXCEPTION(ObjectAlreadyExists, Exception);

// Declared members of the family that nothing raises or catches; they keep
// the root's what() and code.
class BoundExceeded : public Exception {};
class BoundExceeded2 : public BoundExceeded {};
class BadGuidString : public Exception {};
class InvalidArgument2 : public InvalidArgument {};
class ServiceFailure : public Exception {};
class NotImplemented : public Exception {};
class InitializationFailure : public Exception {};
class NonexistentException : public Exception {};
class FileAlreadyExists : public Exception {};

#undef ZORV_DECLARE_FIXED_EXCEPTION

// Base of the classes whose what() is a message text. what() returns the
// message (empty text when it is empty). Copies are deep.
class MessageException : public Exception {
 public:
  MessageException() = default;
  const char* what() const noexcept override { return message_.CStr(); }
  const NarrowString& GetMessage() const noexcept { return message_; }

 protected:
  explicit MessageException(NarrowString message) : message_(std::move(message)) {}
  NarrowString message_;
};

// Out of range with a reason: what() is "Out of range: " + text; code
// 0x8ABC7007 (inherited), so a handler for OutOfRange catches it.
class OutOfRange2 : public OutOfRange {
 public:
  OutOfRange2() = default;
  explicit OutOfRange2(const NarrowString& text);
  const char* what() const noexcept override { return message_.CStr(); }
  const NarrowString& GetMessage() const noexcept { return message_; }

 private:
  NarrowString message_;
};

// what() "SyntaxError" for an empty detail, else "SyntaxError: " + detail
// converted to the locale's narrow character set. Code 0x8ABC7004.
class SyntaxError : public MessageException {
 public:
  SyntaxError() = default;
  explicit SyntaxError(const WideString& detail);
  std::uint32_t GetErrorCode() const noexcept override;
};

// what() "Unexpected Error: " + detail. Code 0x80004005.
class UnexpectedError : public MessageException {
 public:
  UnexpectedError() = default;
  explicit UnexpectedError(const NarrowString& detail);
  std::uint32_t GetErrorCode() const noexcept override;
};

// what() "Access denied: " + detail (usually a path). Code 0x8ABC7019.
class AccessDenied : public MessageException {
 public:
  AccessDenied() = default;
  explicit AccessDenied(const NarrowString& detail);
  std::uint32_t GetErrorCode() const noexcept override;
};

// Throws a copy of e carrying file and line. Use through ZORV_THROW or
// ZORV_THROW_UNLOCATED; this is the one throw of the family.
template <typename E>
[[noreturn]] void ThrowWithLocation(E&& e, const char* file, int line) {
  using Type = std::decay_t<E>;
  static_assert(std::is_base_of_v<Exception, Type>, "ZORV_THROW needs a zorv exception");
  Type copy(std::forward<E>(e));
  copy.SetSourceLocation(file, static_cast<std::int32_t>(line));
  throw copy;
}

}  // namespace zorv::qor::exception

// Raises exceptionObject (a member of the family) with the current source
// file and line: ZORV_THROW(zorv::qor::exception::OutOfRange());
#define ZORV_THROW(exceptionObject) \
  ::zorv::qor::exception::ThrowWithLocation((exceptionObject), __FILE__, __LINE__)
// Raises exceptionObject without a location (file null, line 0), for the
// throw sites documented to carry none.
#define ZORV_THROW_UNLOCATED(exceptionObject) \
  ::zorv::qor::exception::ThrowWithLocation((exceptionObject), nullptr, 0)
