#include "protocol/ResultCode.h"

#include <cstdio>

namespace ws::runtime::sysAdmin {
namespace {

const char* const kResultTexts[] = {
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
    "Version conflict",
};

constexpr std::int32_t kResultTextCount =
    static_cast<std::int32_t>(sizeof(kResultTexts) / sizeof(kResultTexts[0]));

}  // namespace

const char* ResultCodeText(std::int32_t code) {
  if (code < 0 || code >= kResultTextCount) return kResultTexts[kFatalError];
  return kResultTexts[code];
}

std::string FormatResultMessage(ResultMessage message, std::int32_t code) {
  char buffer[512];
  const char* text = ResultCodeText(code);
  switch (message) {
    case ResultMessage::kGettingConfiguration:
      std::snprintf(
          buffer, sizeof buffer,
          "Internal server error getting web server configuration. Result %d. Message: %s",
          static_cast<int>(code), text);
      break;
    case ResultMessage::kSettingResource:
      std::snprintf(buffer, sizeof buffer,
                    "Internal server error setting web server resource. Result %d. Message: %s",
                    static_cast<int>(code), text);
      break;
    case ResultMessage::kTogglingServers:
      std::snprintf(buffer, sizeof buffer,
                    "Internal server error toggling 64/32 bit web servers. Result %d. Message: %s",
                    static_cast<int>(code), text);
      break;
    case ResultMessage::kGeneric:
    default:
      std::snprintf(buffer, sizeof buffer, "Internal server error. Result %d. Message: %s",
                    static_cast<int>(code), text);
      break;
  }
  return buffer;
}

std::string FormatResultMessage(const std::string& opening, std::int32_t code) {
  return opening + ". Result " + std::to_string(code) + ". Message: " + ResultCodeText(code);
}

}  // namespace ws::runtime::sysAdmin
