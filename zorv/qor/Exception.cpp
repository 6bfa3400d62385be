#include "zorv/qor/Exception.h"

namespace zorv::qor::exception {

const char* Exception::what() const noexcept { return "unspecified exception"; }
std::uint32_t Exception::GetErrorCode() const noexcept { return 0xFFFFFFFFu; }

#define ZORV_DEFINE_FIXED_EXCEPTION(Name, text, code)      \
  const char* Name::what() const noexcept { return text; } \
  std::uint32_t Name::GetErrorCode() const noexcept { return code; }

ZORV_DEFINE_FIXED_EXCEPTION(FileReadFailed, "Read file operation failed", 0x8ABC7012u)
ZORV_DEFINE_FIXED_EXCEPTION(FileWriteFailed, "Write file operation failed", 0x8ABC7011u)
ZORV_DEFINE_FIXED_EXCEPTION(OutOfRange, "Out of range", 0x8ABC7007u)
ZORV_DEFINE_FIXED_EXCEPTION(DeserializationError, "Failed to deserialize", 0x8ABC7014u)
ZORV_DEFINE_FIXED_EXCEPTION(BufferOverflow, "Buffer overflowed", 0x8ABC7017u)
ZORV_DEFINE_FIXED_EXCEPTION(WrongLibraryVersion, "Installed library is of the wrong version",
                            0x8ABC7001u)
ZORV_DEFINE_FIXED_EXCEPTION(InvalidArgument, "Invalid argument(s)", 0x8ABC700Fu)
ZORV_DEFINE_FIXED_EXCEPTION(InvalidSequence, "Invalid UTF8 encoding sequence", 0x8ABC7030u)
ZORV_DEFINE_FIXED_EXCEPTION(InvalidLocale, "Invalid locale", 0x8ABC7024u)
ZORV_DEFINE_FIXED_EXCEPTION(Timeout, "Operation timed out", 0x8ABC7003u)
ZORV_DEFINE_FIXED_EXCEPTION(InvalidOperation, "Invalid operation", 0x8ABC700Eu)
ZORV_DEFINE_FIXED_EXCEPTION(UnableToConvert, "Unable to convert.", 0x8ABC7034u)
ZORV_DEFINE_FIXED_EXCEPTION(ObjectAlreadyExists, "Object already exists", 0x8ABC7009u)

#undef ZORV_DEFINE_FIXED_EXCEPTION

OutOfRange2::OutOfRange2(const NarrowString& text) : message_("Out of range: ") {
  message_.Append(text);
}

namespace {
NarrowString SyntaxMessage(const WideString& detail) {
  if (detail.IsEmpty()) return NarrowString("SyntaxError");
  NarrowString message("SyntaxError: ");
  message.Append(detail);
  return message;
}

NarrowString Prefixed(const char* prefix, const NarrowString& detail) {
  NarrowString message(prefix);
  message.Append(detail);
  return message;
}
}  // namespace

SyntaxError::SyntaxError(const WideString& detail) : MessageException(SyntaxMessage(detail)) {}
std::uint32_t SyntaxError::GetErrorCode() const noexcept { return 0x8ABC7004u; }

UnexpectedError::UnexpectedError(const NarrowString& detail)
    : MessageException(Prefixed("Unexpected Error: ", detail)) {}
std::uint32_t UnexpectedError::GetErrorCode() const noexcept { return 0x80004005u; }

AccessDenied::AccessDenied(const NarrowString& detail)
    : MessageException(Prefixed("Access denied: ", detail)) {}
std::uint32_t AccessDenied::GetErrorCode() const noexcept { return 0x8ABC7019u; }

}  // namespace zorv::qor::exception
