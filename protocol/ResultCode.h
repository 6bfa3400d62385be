// The result codes that the web server operations and the certificate
// commands report, their fixed texts, and the error texts built from them.
// Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace ws::runtime::sysAdmin {

enum ResultCode : std::int32_t {
  kNoError = 0,
  kInvalidConfigurationFile = 1,
  kConfigurationFileParseError = 2,
  kFileSystemError = 3,
  kFileNotFound = 4,
  kOperationNotPermitted = 5,
  kBufferOverrun = 6,
  kRTWebServerNotFound = 7,
  kSupportLibraryVersionMismatch = 8,
  kWebServerControlTimeout = 9,
  kOperationNotSupported = 10,
  kFatalError = 11,
  kAuthenticationLibraryError = 12,
  kInvalidRequestOptions = 13,
  kSerializationError = 14,
  kNoData = 15,
  // The configuration file is no longer the version a change was based on.
  kVersionConflict = 16,
};

// The text of code, as "No error" for 0 or "Version conflict" for 16; a
// value outside 0..16 gives the text of kFatalError.
const char* ResultCodeText(std::int32_t code);

// The operation a formatted error text reports on.
enum class ResultMessage {
  kGettingConfiguration,  // "Internal server error getting web server configuration. ..."
  kSettingResource,       // "Internal server error setting web server resource. ..."
  kTogglingServers,       // "Internal server error toggling 64/32 bit web servers. ..."
  kGeneric,               // "Internal server error. ..."
};

// The error text of message for code, ending
// "Result <code>. Message: <ResultCodeText(code)>", formatted into a
// 512-byte buffer (every such text fits).
std::string FormatResultMessage(ResultMessage message, std::int32_t code);

// opening + ". Result <code>. Message: <ResultCodeText(code)>", for a text
// that names what happened (a version conflict names who changed the file).
std::string FormatResultMessage(const std::string& opening, std::int32_t code);

}  // namespace ws::runtime::sysAdmin
