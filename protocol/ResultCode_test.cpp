#include "protocol/ResultCode.h"

#include <gtest/gtest.h>

namespace ws::runtime::sysAdmin {
namespace {

TEST(FormatResultMessage, FillsEachTemplateWithTheCodeAndItsText) {
  struct Case {
    ResultMessage message;
    std::int32_t code;
    const char* text;
  } cases[] = {
      {ResultMessage::kGettingConfiguration, 4,
       "Internal server error getting web server configuration. Result 4. Message: File not found"},
      {ResultMessage::kSettingResource, 2,
       "Internal server error setting web server resource. Result 2. Message: Configuration file "
       "parse error"},
      {ResultMessage::kTogglingServers, 9,
       "Internal server error toggling 64/32 bit web servers. Result 9. Message: Timeout while "
       "attempting to control web server"},
      {ResultMessage::kGeneric, 15, "Internal server error. Result 15. Message: No data"},
      {ResultMessage::kGeneric, 0, "Internal server error. Result 0. Message: No error"},
      {ResultMessage::kGeneric, 12,
       "Internal server error. Result 12. Message: Authentication library error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatResultMessage(c.message, c.code), c.text);
  }
}

// Each named code against its text, so that a code and a text that drift
// apart (a row added or moved in one of them) are caught.
TEST(ResultCodeText, EveryCodeHasItsFixedText) {
  const struct {
    ResultCode code;
    const char* text;
  } cases[] = {
      {kNoError, "No error"},
      {kInvalidConfigurationFile, "Invalid configuration file"},
      {kConfigurationFileParseError, "Configuration file parse error"},
      {kFileSystemError, "File system error"},
      {kFileNotFound, "File not found"},
      {kOperationNotPermitted, "Operation not permitted"},
      {kBufferOverrun, "Buffer overrun"},
      {kRTWebServerNotFound, "RTWebServer not found"},
      {kSupportLibraryVersionMismatch, "Support library version mismatch"},
      {kWebServerControlTimeout, "Timeout while attempting to control web server"},
      {kOperationNotSupported, "Operation not supported on platform"},
      {kFatalError, "Fatal error"},
      {kAuthenticationLibraryError, "Authentication library error"},
      {kInvalidRequestOptions, "Invalid options set in request"},
      {kSerializationError, "Serialization error"},
      {kNoData, "No data"},
      {kVersionConflict, "Version conflict"},
  };
  std::int32_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.code, expected++) << "the codes are 0 to 16 in this order";
    EXPECT_STREQ(ResultCodeText(c.code), c.text);
  }
}

TEST(ResultCodeText, CodesOutsideTheTableReadAsFatal) {
  EXPECT_STREQ(ResultCodeText(-1), "Fatal error");
  EXPECT_STREQ(ResultCodeText(17), "Fatal error");
  EXPECT_STREQ(ResultCodeText(7), "RTWebServer not found");
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
