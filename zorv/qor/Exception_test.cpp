#include "zorv/qor/Exception.h"

#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "testing/Scoped.h"

namespace zorv::qor::exception {
namespace {

TEST(ExceptionTest, FixedTextsAndCodes) {
  struct Case {
    std::function<void()> raise;
    const char* what;
    std::uint32_t code;
  } cases[] = {
      {[] { throw Exception(); }, "unspecified exception", 0xFFFFFFFFu},
      {[] { throw FileReadFailed(); }, "Read file operation failed", 0x8ABC7012u},
      {[] { throw FileWriteFailed(); }, "Write file operation failed", 0x8ABC7011u},
      {[] { throw OutOfRange(); }, "Out of range", 0x8ABC7007u},
      {[] { throw DeserializationError(); }, "Failed to deserialize", 0x8ABC7014u},
      {[] { throw BufferOverflow(); }, "Buffer overflowed", 0x8ABC7017u},
      {[] { throw WrongLibraryVersion(); }, "Installed library is of the wrong version",
       0x8ABC7001u},
      {[] { throw InvalidArgument(); }, "Invalid argument(s)", 0x8ABC700Fu},
      {[] { throw InvalidSequence(); }, "Invalid UTF8 encoding sequence", 0x8ABC7030u},
      {[] { throw InvalidLocale(); }, "Invalid locale", 0x8ABC7024u},
      {[] { throw Timeout(); }, "Operation timed out", 0x8ABC7003u},
      {[] { throw InvalidOperation(); }, "Invalid operation", 0x8ABC700Eu},
      {[] { throw UnableToConvert(); }, "Unable to convert.", 0x8ABC7034u},
      {[] { throw ObjectAlreadyExists(); }, "Object already exists", 0x8ABC7009u},
      {[] { throw InvalidArgument2(); }, "Invalid argument(s)", 0x8ABC700Fu},
      {[] { throw BoundExceeded2(); }, "unspecified exception", 0xFFFFFFFFu},
      {[] { throw FileAlreadyExists(); }, "unspecified exception", 0xFFFFFFFFu},
      {[] { throw SyntaxError(WideString(L"No hosts")); }, "SyntaxError: No hosts", 0x8ABC7004u},
      {[] { throw SyntaxError(WideString()); }, "SyntaxError", 0x8ABC7004u},
      {[] { throw SyntaxError(); }, "", 0x8ABC7004u},
      {[] { throw UnexpectedError(NarrowString("bad state")); }, "Unexpected Error: bad state",
       0x80004005u},
      {[] { throw AccessDenied(NarrowString("/etc/x")); }, "Access denied: /etc/x", 0x8ABC7019u},
      {[] { throw OutOfRange2(NarrowString("String offset out of range")); },
       "Out of range: String offset out of range", 0x8ABC7007u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.raise();
      FAIL() << "nothing raised";
    } catch (const std::exception& e) {
      // Every member is caught as the root and as std::exception.
      const auto* root = dynamic_cast<const Exception*>(&e);
      ASSERT_NE(root, nullptr);
      ASSERT_NE(e.what(), nullptr);
      EXPECT_STREQ(e.what(), c.what);
      EXPECT_EQ(root->GetErrorCode(), c.code);
    }
  }
}

TEST(ExceptionTest, OutOfRange2IsCaughtAsOutOfRange) {
  try {
    ZORV_THROW(OutOfRange2(NarrowString("String offset out of range")));
  } catch (const OutOfRange& e) {
    EXPECT_STREQ(e.what(), "Out of range: String offset out of range");
    EXPECT_EQ(e.GetErrorCode(), 0x8ABC7007u);
    return;
  }
  FAIL();
}

TEST(ExceptionTest, ThrowMacroRecordsLocationPlainThrowDoesNot) {
  int line = 0;
  try {
    line = __LINE__ + 1;
    ZORV_THROW(InvalidOperation());
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetSourceLine(), line);
    ASSERT_NE(e.GetSourceFile(), nullptr);
    EXPECT_NE(std::strstr(e.GetSourceFile(), "Exception_test.cpp"), nullptr);
  }
  try {
    throw InvalidOperation();
  } catch (const Exception& e) {
    EXPECT_EQ(e.GetSourceLine(), 0);
    EXPECT_EQ(e.GetSourceFile(), nullptr);
  }
}

TEST(ExceptionTest, CopiesAreDeepAndKeepLocation) {
  UnexpectedError original(NarrowString("detail"));
  original.SetSourceLocation("some/file.cpp", 12);
  UnexpectedError copy(original);
  original = UnexpectedError(NarrowString("other"));
  EXPECT_STREQ(copy.what(), "Unexpected Error: detail");
  EXPECT_EQ(copy.GetSourceLine(), 12);
  EXPECT_STREQ(copy.GetSourceFile(), "some/file.cpp");
}

TEST(ExceptionTest, SyntaxErrorConvertsDetailThroughLocale) {
  ::zorv::testing::ScopedLocale utf8(::zorv::testing::kUtf8Locale);
  ASSERT_TRUE(utf8.ok());
  EXPECT_STREQ(SyntaxError(WideString(L"caf\u00E9")).what(), "SyntaxError: caf\xC3\xA9");
}

}  // namespace
}  // namespace zorv::qor::exception
