// The web server resource commands: listing the web servers, reading and
// changing an instance's configuration or enabled state, the 64/32-bit
// toggle and the SSL administration service probe. The instance work is
// WebServerConfiguration's; these handlers read the request and turn its
// result codes into replies.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/ResultCode.h"
#include "service/ChangeRecording.h"
#include "service/Commands.h"
#include "service/ParameterNames.h"
#include "service/SendHttpError.h"
#include "service/Sha256Hex.h"
#include "webserver/WebServerConfiguration.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/osdep/WellKnownDirectories.h"
#include "zorv/qor/osdep/path.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::EqualsNoCase;

using zorv::qor::WideString;

constexpr std::uint32_t kConfigBufferSize = kConfigXmlLimit;
// Counts the terminator too: a body of up to 1023 bytes is read with one call, a longer one needs
// a second.
constexpr std::uint64_t kPostBufferSize = 1024;

// A missing input leaves value as constructed, so callers see it as empty text and can't tell the
// two apart.
WideString ReadInput(RequestObject& request, const WideString& name) {
  WideString value;
  request.ReadInputValue(name, &value);
  return value;
}

// The view borrows the characters of text, so callers keep the WideString in a named variable for
// as long as they use the view.
std::wstring_view ViewOf(const WideString& text) { return {text.CStr(), text.Length()}; }

// The length goes along explicitly, so text needs no terminator, but it must stay below 2^31
// bytes.
void WriteText(connection conn, const char* mimeType, std::string_view text) {
  SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(conn, mimeType);
  WriteOutput_C_REST_ZORV_KELWS_(conn, text.data(), static_cast<std::int32_t>(text.size()));
}

void SendResult(connection conn, ResultMessage message, ResultCode code) {
  SendHttpError(conn, 500, FormatResultMessage(message, code).c_str());
}

// Copies by length out of the local narrow, which is gone when the function returns.
std::string Narrow(const WideString& text) {
  const zorv::qor::NarrowString narrow(text);
  return std::string(narrow.CStr(), narrow.Length());
}

// HTTP wants the value of an ETag in double quotes. An empty version sends no header at all.
void SendVersion(connection conn, const std::string& version) {
  if (version.empty()) return;
  SetHTTPHeaderNameValue_C_REST_ZORV_KELWS_(conn, "ETag", ("\"" + version + "\"").c_str());
}

// The largest posted body read. A configuration document that leads to one
// a client can read back (kConfigXmlLimit) is far smaller; larger bodies are
// refused unread instead of being held in memory and parsed.
constexpr std::uint64_t kPostedBodyLimit = std::uint64_t{1} << 20;

// The posted body as text up to its first NUL; empty when it cannot be read;
// nullopt when it is larger than kPostedBodyLimit (the runtime asks for a
// buffer of the body's size plus its terminator).
std::optional<std::string> ReadPostedText(connection conn) {
  char buffer[kPostBufferSize];
  std::uint64_t size = kPostBufferSize;
  // When the body doesn't fit, the runtime leaves buffer untouched and puts the needed size into
  // size, which the steps below go by.
  if (ReadPostData_C_REST_ZORV_KELWS_(conn, buffer, &size) == 0) {
    return std::string(buffer, strnlen(buffer, kPostBufferSize));
  }
  if (size == 0) return std::string();
  // size counts the terminator, hence the + 1: a body of exactly 1048576 bytes reports 1048577 and
  // is still read.
  if (size > kPostedBodyLimit + 1) return std::nullopt;
  std::vector<char> large(size);
  std::uint64_t largeSize = size;
  // The second call gets a buffer of just the size the first one asked for. If it fails all the
  // same, the body counts as unreadable and not as too large.
  if (ReadPostData_C_REST_ZORV_KELWS_(conn, large.data(), &largeSize) != 0) return std::string();
  return std::string(large.data(), strnlen(large.data(), large.size()));
}

}  // namespace

// Has three outcomes: an empty outer optional for a malformed version, an empty inner one when the
// request names no version, and otherwise the parsed version. Callers must test the outer level
// before they use the inner one.
std::optional<std::optional<std::string>> ReadVersionInput(RequestObject& request) {
  static const WideString versionName(L"Version");
  const WideString text = ReadInput(request, versionName);
  // The type is spelled out because a plain nullopt would empty the outer optional and so report a
  // malformed version.
  if (text.IsEmpty()) return std::optional<std::string>();
  std::optional<std::string> version = ParseVersion(Narrow(text));
  if (!version) return std::nullopt;
  return version;
}

// Replies with one name per line, "System" always first. With only Application listed and not
// toggleable, the text is "System\r\nApplication+\r\n".
void GetAllWebServersCommand(RequestObject& /*request*/, connection conn) {
  SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(conn, "text/plain");
  std::string text = "System\r\n";
  for (const wchar_t* name : {L"Application", L"Application64"}) {
    const WebServerConfiguration instance(name);
    if (!instance.IsListed()) continue;
    // Narrowing character by character is enough because both names are ASCII literals.
    for (const wchar_t* c = name; *c != L'\0'; ++c) text += static_cast<char>(*c);
    if (!instance.IsToggleable()) text += "+";
    text += "\r\n";
  }
  WriteOutput_C_REST_ZORV_KELWS_(conn, text.data(), static_cast<std::int32_t>(text.size()));
}

void GetWebServerResourceCommand(RequestObject& request, connection conn) {
  const WideString serverName = ReadInput(request, GetResourceServerNameParameterName());
  const WideString resourceText = ReadInput(request, GetResourceResourceParameterName());
  const std::wstring_view resource = ViewOf(resourceText);
  const WebServerConfiguration instance(ViewOf(serverName));

  if (EqualsNoCase(resource, L"Config")) {
    char buffer[kConfigBufferSize];
    // Holds the capacity of buffer on the way in and the length of the document on the way out.
    std::uint32_t size = kConfigBufferSize;
    std::string fileBytes;
    const ResultCode result = instance.GetConfigXml(buffer, &size, &fileBytes);
    if (result != kNoError) {
      SendResult(conn, ResultMessage::kGettingConfiguration, result);
      return;
    }
    // The version is the hash of fileBytes, not of the XML in buffer.
    SendVersion(conn, Sha256Hex(fileBytes));
    WriteText(conn, "text/xml", std::string_view(buffer, size));
  } else if (EqualsNoCase(resource, L"IsEnabled")) {
    bool enabled = true;
    const ResultCode result = instance.IsEnabled(&enabled);
    if (result != kNoError) {
      SendResult(conn, ResultMessage::kGettingConfiguration, result);
      return;
    }
    WriteText(conn, "text/plain", enabled ? "true" : "false");
  } else {
    SendHttpError(conn, 400, "Bad parameter");
  }
}

// Each branch either replies and returns or leaves its outcome in result, which the last line
// turns into an error reply. A success writes no body and keeps the default status 200.
void SetWebServerResourceCommand(RequestObject& request, connection conn) {
  const WideString serverName = ReadInput(request, SetResourceServerNameParameterName());
  const WideString resourceText = ReadInput(request, SetResourceResourceParameterName());
  const std::wstring_view resource = ViewOf(resourceText);
  const WebServerConfiguration instance(ViewOf(serverName));
  // The body is read before the resource is known, so each branch that uses it has to deal with
  // nullopt itself.
  const std::optional<std::string> text = ReadPostedText(conn);

  const std::string server = CanonicalServerName(ViewOf(serverName));

  ResultCode result = kNoError;
  if (EqualsNoCase(resource, L"Config")) {
    // Checked before the journal is opened, so a malformed version ends the request with nothing
    // changed.
    const std::optional<std::optional<std::string>> expected = ReadVersionInput(request);
    if (!expected) {
      SendHttpError(conn, 400, "Bad parameter");
      return;
    }
    // Declared before change, which is built from it, and therefore destroyed after it.
    const ChangeJournal journal = OpenJournal();
    JournalledConfigChange change(journal, RequestUser(conn), "SetWebServerResource", server,
                                  *expected, &PostSummary);
    // An empty canonical name passes no journal entry along. A body that was too large never
    // reaches SetConfigXml and ends as kBufferOverrun in the 500 reply below.
    result =
        text ? instance.SetConfigXml(text->data(), text->size(), server.empty() ? nullptr : &change)
             : kBufferOverrun;
    // A conflict gets status 412 instead of the general 500, so that a client can tell it from a
    // failed write. The return keeps the last line from sending a second error.
    if (result == kVersionConflict) {
      SendHttpError(conn, 412, FormatResultMessage(change.ConflictText(), result).c_str());
      return;
    }
    if (result == kNoError) SendVersion(conn, change.NewVersion());
  } else if (EqualsNoCase(resource, L"IsEnabled")) {
    // A body too large to read is no "true".
    const bool enable = text && EqualsNoCase(*text, "TRUE");
    // Stays null for a server other than the two named below; the change is then made without a
    // journal entry.
    std::unique_ptr<ChangeJournal::Pending> pending;
    if (server == "Application" || server == "Application64") {
      pending = BeginChange(conn, OpenJournal(), "SetWebServerResource", ChangeKind::kAppServer,
                            server, (enable ? "Enabled " : "Disabled ") + server);
      // Without a pending entry the command stops here, before SetEnabled, so neither of these two
      // servers is changed unrecorded.
      if (!pending) return;
    }
    result = instance.SetEnabled(enable);
    // Commit comes only after SetEnabled has succeeded; after a failure the entry is destroyed
    // uncommitted.
    if (pending && result == kNoError) pending->Commit();
  } else if (EqualsNoCase(resource, L"Restart")) {
    SendHttpError(conn, 501, "This function is not implemented");
    return;
  } else {
    SendHttpError(conn, 400, "Bad parameter");
    return;
  }
  if (result != kNoError) SendResult(conn, ResultMessage::kSettingResource, result);
}

// The toggle is a static operation, so the request names no server and none of its inputs are
// read.
void ToggleAppServersCommand(RequestObject& /*request*/, connection conn) {
  const ResultCode result = WebServerConfiguration::ToggleAppServers();
  if (result != kNoError) SendResult(conn, ResultMessage::kTogglingServers, result);
}

// The answer rests only on whether a regular file exists at the path; the library is not loaded.
// The path is webservices/ZORV/KelWSSslAdmin/libcertkeeper.so below the public application data
// directory.
void SSLInstalledCommand(RequestObject& /*request*/, connection conn) {
  namespace osdep = zorv::qor::osdep;
  SetHTTPResponseMimeType_C_REST_ZORV_KELWS_(conn, "text/plain");
  WideString path = osdep::GetPublicAppDataDirectory();
  for (const wchar_t* part : {L"webservices", L"ZORV", L"KelWSSslAdmin", L"libcertkeeper.so"}) {
    path = osdep::JoinPath(path, WideString(part));
  }
  const std::string answer = osdep::IsRegularFile(path) ? "true" : "false";
  WriteOutput_C_REST_ZORV_KELWS_(conn, answer.data(), static_cast<std::int32_t>(answer.size()));
}

}  // namespace ws::runtime::sysAdmin
