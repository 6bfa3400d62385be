#include "service/ResultCode.h"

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
       "Internal server error setting web server resource. Result 2. Message: Configuration file parse error"},
      {ResultMessage::kTogglingServers, 9,
       "Internal server error toggling 64/32 bit web servers. Result 9. Message: Timeout while "
       "attempting to control web server"},
      {ResultMessage::kGeneric, 15, "Internal server error. Result 15. Message: No data"},
      {ResultMessage::kGeneric, 0, "Internal server error. Result 0. Message: No error"},
      {ResultMessage::kGeneric, 12, "Internal server error. Result 12. Message: Authentication library error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatResultMessage(c.message, c.code), c.text);
  }
}

TEST(ResultCodeText, EveryCodeHasItsFixedText) {
  const char* const texts[] = {
      "No error",
      "Invalid configuration file",
      "Configuration file parse error",
      "File system error",
      "File not found",
      "Operation not permitted",
      "Buffer overrun",
      "RTWebServer not found",
      "Support library version mismatch",
      "Timeout while attempting to control web server",
      "Operation not supported on platform",
      "Fatal error",
      "Authentication library error",
      "Invalid options set in request",
      "Serialization error",
      "No data",
  };
  for (std::int32_t code = 0; code < 16; ++code) {
    SCOPED_TRACE(code);
    EXPECT_STREQ(ResultCodeText(code), texts[code]);
  }
}

TEST(ResultCodeText, CodesOutsideTheTableReadAsFatal) {
  EXPECT_STREQ(ResultCodeText(-1), "Fatal error");
  EXPECT_STREQ(ResultCodeText(16), "Fatal error");
  EXPECT_STREQ(ResultCodeText(7), "RTWebServer not found");
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
