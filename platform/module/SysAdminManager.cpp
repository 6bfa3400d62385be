// The host module's service manager over two files of the system root: the
// services registry (an INI file, one section per service) and the API key
// store. Both are read on every call and replaced atomically when changed;
// one mutex serialises the calls of this process.
#include "service/host/SysAdminManager.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ini/IniText.h"
#include "platform/users/DataFile.h"
#include "zorv/qor/Utf8.h"
#include "zorv/qor/XmlEscape.h"
#include "zorv/qor/osdep/SystemRoot.h"

namespace ws::zorvws {

// Holds the lock alone and no registry data, so a change made to the files from outside is seen by
// the next call.
struct SysAdminManager::State {
  std::mutex mutex;
};

namespace {

using zorv::qor::DecodeUtf8;
using zorv::qor::EncodeUtf8;
using zorv::qor::EscapeXmlAttribute;
using zorv::qor::NarrowString;
using zorv::qor::StatusChain;
using zorv::qor::WideString;

// Failure codes (negative as 32-bit integers).
constexpr std::int32_t kFailed = static_cast<std::int32_t>(0x80004005u);
// Reported when the key store file does not exist; an unknown service gets kServiceNotFound.
constexpr std::int32_t kNotFound = static_cast<std::int32_t>(0x80070002u);
// Reported by SetWSAPIKey before it touches the store.
constexpr std::int32_t kInvalidArgument = static_cast<std::int32_t>(0x80070057u);

// Sets the code before anything that may throw. Decoding or copying the text can fail, for
// instance when memory is short, and the caller then gets a failure without a description.
void Fail(StatusChain& status, std::int32_t code, const std::string& text) {
  status.code = code;
  // Dropped first, so that an earlier description cannot stay beside the new code if the new text
  // cannot be built.
  status.ReleaseDescription();
  try {
    std::wstring wide = DecodeUtf8(text);
    status.SetDescription(WideString(wide.data(), static_cast<std::uint32_t>(wide.size())));
  } catch (...) {
    // The code alone still reports the failure.
  }
}

std::string ToUtf8(const WideString& text) { return EncodeUtf8(text.CStr(), text.Length()); }

void AssignWide(WideString& out, const std::string& utf8) {
  std::wstring wide = DecodeUtf8(utf8);
  out.Assign(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

// The registry document, read fresh. A missing file is an empty registry.
std::optional<zorv::ini::IniTextPtr> LoadRegistry(StatusChain& status) {
  // An empty optional tells the caller that status already holds the failure, so callers just
  // return.
  zorv::ini::IniTextPtr doc(zorv::ini::CreateIniText());
  if (!doc) {
    Fail(status, kFailed, "out of memory");
    return std::nullopt;
  }
  std::string path = zorv::qor::osdep::ServicesRegistryPath();
  int rc = zorv::ini::ReadFile(doc.get(), path.c_str());
  if (rc != 0 && rc != zorv::ini::kIniNoPath) {
    Fail(status, kFailed, "cannot read the services registry (" + std::to_string(rc) + ")");
    return std::nullopt;
  }
  return doc;
}

// Writes the whole document, so the caller must hold the mutex since LoadRegistry; otherwise a
// change saved in between would be overwritten. Callers may ignore the result, because status
// carries the failure.
bool SaveRegistry(const zorv::ini::IniText* doc, StatusChain& status) {
  std::string path = zorv::qor::osdep::ServicesRegistryPath();
  int rc = zorv::ini::WriteFile(doc, path.c_str());
  if (rc != 0) {
    Fail(status, kFailed, "cannot write the services registry (" + std::to_string(rc) + ")");
    return false;
  }
  return true;
}

// Returns copies, so a caller can change the document while it walks the names.
std::vector<std::string> SectionNames(const zorv::ini::IniText* doc) {
  std::vector<std::string> names;
  int count = zorv::ini::CountSections(doc);
  // Section numbers start at 1. A section whose name cannot be had is left out and does not fail
  // the call.
  for (int i = 1; i <= count; ++i) {
    const char* name = nullptr;
    if (zorv::ini::SectionNameAt(doc, static_cast<std::uint32_t>(i), &name) == 1 && name) {
      names.emplace_back(name);
    }
  }
  return names;
}

// Looks the service up; fails the chain when it is not there.
bool FindService(const zorv::ini::IniText* doc, const std::string& name, StatusChain& status) {
  // The INI calls take C strings, so a name with an embedded NUL would be cut there and could
  // match another service: "A", NUL, "B" would be looked up as "A".
  if (name.empty() || name.find('\0') != std::string::npos ||
      zorv::ini::FindSection(doc, name.c_str()) != 1) {
    Fail(status, kServiceNotFound, "unknown service '" + name + "'");
    return false;
  }
  return true;
}

// Sets Status of one service (or of all with name == nullptr) and writes the
// registry back.
void SetServiceStatus(std::mutex& mutex, const WideString* name, const char* value,
                      StatusChain& status) {
  // A chain that has already failed keeps its first failure, and the registry is neither read nor
  // written.
  if (status.Failed()) return;
  // Held from the load to the save. If two calls pausing different services both loaded before
  // either saved, the later save would undo the earlier one.
  std::lock_guard<std::mutex> lock(mutex);
  auto doc = LoadRegistry(status);
  if (!doc) return;
  std::vector<std::string> targets;
  if (name != nullptr) {
    std::string service = ToUtf8(*name);
    if (!FindService(doc->get(), service, status)) return;
    targets.push_back(service);
  } else {
    targets = SectionNames(doc->get());
  }
  // The changes are made in memory first. If one of them fails, the return skips the save and the
  // file keeps the old status of all the services.
  for (const std::string& service : targets) {
    if (zorv::ini::SetText(doc->get(), service.c_str(), "Status", value) != 1) {
      Fail(status, kFailed, "cannot change service '" + service + "'");
      return;
    }
  }
  SaveRegistry(doc->get(), status);
}

void GetServiceItem(std::mutex& mutex, const WideString& name, const char* item, WideString& out,
                    StatusChain& status) {
  // Cleared before the check of the chain, so a failed call never leaves an old value behind.
  out.Clear();
  if (status.Failed()) return;
  std::lock_guard<std::mutex> lock(mutex);
  auto doc = LoadRegistry(status);
  if (!doc) return;
  std::string service = ToUtf8(name);
  if (!FindService(doc->get(), service, status)) return;
  const char* text = nullptr;
  int rc = zorv::ini::GetText(doc->get(), service.c_str(), item, &text);
  // A negative result is an error. A missing item is not: a service without a PID entry gives an
  // empty string and no failure.
  if (rc < 0) {
    Fail(status, kFailed, "cannot read service '" + service + "'");
    return;
  }
  if (rc == 1 && text != nullptr) AssignWide(out, text);
}

void WipeString(std::string& s) {
  if (!s.empty()) std::memset(s.data(), 0, s.size());
  s.clear();
}

// Accepts an optional minus sign and decimal digits, nothing else: "+5" and " 5" are refused. The
// number is written only on success.
bool ParseKeyNumber(const std::string& text, std::int32_t& number) {
  // Eleven characters fit the longest valid text, "-2147483648", and keep the 64-bit sum far from
  // overflow.
  if (text.empty() || text.size() > 11) return false;
  std::size_t i = text[0] == '-' ? 1 : 0;
  // A lone "-" has no digits.
  if (i == text.size()) return false;
  std::int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (text[0] == '-') v = -v;
  // Texts within the length limit can still be out of range: "2147483648" is one above INT32_MAX
  // and is refused.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  number = static_cast<std::int32_t>(v);
  return true;
}

// Refuses the characters that would break the one-line, colon-separated form of the store. An
// empty part passes: two empty parts and 5 are stored as "::5" and read back as such.
bool IsKeyPart(const NarrowString& part) {
  for (std::uint32_t i = 0; i < part.Length(); ++i) {
    char c = part[i];
    if (c == ':' || c == '\n' || c == '\r' || c == '\0') return false;
  }
  return true;
}

}  // namespace

SysAdminManager::SysAdminManager() : state_(new State) {}

// The manager owns the state, so no call may still be running here: it would be using the freed
// mutex.
SysAdminManager::~SysAdminManager() { delete state_; }

void SysAdminManager::GetAllServicesByType(std::uint32_t, WideString& services,
                                           StatusChain& status) {
  services.Clear();
  if (status.Failed()) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto doc = LoadRegistry(status);
  if (!doc) return;
  std::string text = "<Services>\n";
  for (const std::string& name : SectionNames(doc->get())) {
    const char* value = nullptr;
    std::string serviceStatus;
    // A service without a Status entry is still listed, with an empty Status attribute.
    if (zorv::ini::GetText(doc->get(), name.c_str(), "Status", &value) == 1 && value) {
      serviceStatus = value;
    }
    text += "<Service Name=\"" + EscapeXmlAttribute(name) + "\" Status=\"" +
            EscapeXmlAttribute(serviceStatus) + "\"/>\n";
  }
  text += "</Services>\n";
  AssignWide(services, text);
}

void SysAdminManager::DeleteService(const WideString& serviceName, const WideString&,
                                    StatusChain& status) {
  if (status.Failed()) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto doc = LoadRegistry(status);
  if (!doc) return;
  std::string service = ToUtf8(serviceName);
  // An unknown name ends here, before anything is written.
  if (!FindService(doc->get(), service, status)) return;
  zorv::ini::DeleteSection(doc->get(), service.c_str());
  SaveRegistry(doc->get(), status);
}

// Pausing only rewrites the Status entry in the registry; no process is contacted here.
void SysAdminManager::PauseService(const WideString& serviceName, StatusChain& status) {
  SetServiceStatus(state_->mutex, &serviceName, "Paused", status);
}

void SysAdminManager::ResumeService(const WideString& serviceName, StatusChain& status) {
  SetServiceStatus(state_->mutex, &serviceName, "Running", status);
}

// Stores the same value as ResumeService, so both leave the same entry.
void SysAdminManager::ResetService(const WideString& serviceName, StatusChain& status) {
  SetServiceStatus(state_->mutex, &serviceName, "Running", status);
}

// The null name selects every section, with one load and one save for all of them.
void SysAdminManager::PauseAllServices(StatusChain& status) {
  SetServiceStatus(state_->mutex, nullptr, "Paused", status);
}

void SysAdminManager::ResumeAllServices(StatusChain& status) {
  SetServiceStatus(state_->mutex, nullptr, "Running", status);
}

void SysAdminManager::ResetAllServices(StatusChain& status) {
  SetServiceStatus(state_->mutex, nullptr, "Running", status);
}

void SysAdminManager::GetServiceStatus(const WideString& serviceName, WideString& out,
                                       StatusChain& status) {
  GetServiceItem(state_->mutex, serviceName, "Status", out, status);
}

// Gives the stored text as it is, without checking that such a process exists.
void SysAdminManager::GetServicePID(const WideString& serviceName, WideString& out,
                                    StatusChain& status) {
  GetServiceItem(state_->mutex, serviceName, "PID", out, status);
}

void SysAdminManager::GetVirtualHostInfo(const WideString& serviceName, WideString& out,
                                         StatusChain& status) {
  GetServiceItem(state_->mutex, serviceName, "VirtualHost", out, status);
}

void SysAdminManager::GetRoutingTemplateInfo(const WideString& serviceName, WideString& out,
                                             StatusChain& status) {
  GetServiceItem(state_->mutex, serviceName, "RoutingTemplate", out, status);
}

// On failure both strings are empty but number keeps the caller's value, so status must be checked
// before number is used.
void SysAdminManager::GetWSAPIKey(NarrowString& first, NarrowString& second, std::int32_t& number,
                                  StatusChain& status) {
  first.Clear();
  second.Clear();
  if (status.Failed()) return;
  std::lock_guard<std::mutex> lock(state_->mutex);
  std::optional<std::string> content;
  try {
    content = zorv::platform::users::ReadDataFile(zorv::qor::osdep::ApiKeyStorePath());
  } catch (const std::exception&) {
    Fail(status, kFailed, "cannot read the API key store");
    return;
  }
  // No content means that there is no store, which gets its own code; a store that cannot be read
  // throws and is reported as kFailed.
  if (!content) {
    Fail(status, kNotFound, "no API key is stored");
    return;
  }
  // Line ends at the end are stripped first, because SetWSAPIKey writes one and the newline test
  // below would refuse its own output.
  std::string& text = *content;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::size_t c1 = text.find(':');
  // Without a first colon c2 becomes npos too, so one test below covers both cases.
  std::size_t c2 = c1 == std::string::npos ? c1 : text.find(':', c1 + 1);
  std::int32_t parsed = 0;
  // Exactly two colons, one line and a valid number are required. The test of c2 comes first
  // because the later ones compute c2 + 1.
  if (c2 == std::string::npos || text.find(':', c2 + 1) != std::string::npos ||
      text.find('\n') != std::string::npos || !ParseKeyNumber(text.substr(c2 + 1), parsed)) {
    WipeString(text);
    Fail(status, kFailed, "the API key store is malformed");
    return;
  }
  // For "ab:cd:7", c1 is 2 and c2 is 5: the first part has 2 characters, the second starts at 3
  // and has 5 - 2 - 1 = 2.
  first.Assign(text.data(), static_cast<std::uint32_t>(c1));
  second.Assign(text.data() + c1 + 1, static_cast<std::uint32_t>(c2 - c1 - 1));
  number = parsed;
  WipeString(text);
}

void SysAdminManager::SetWSAPIKey(const NarrowString& first, const NarrowString& second,
                                  std::int32_t number, StatusChain& status) {
  if (status.Failed()) return;
  // Checked before writing, since a colon inside a part would give the line a third one and
  // GetWSAPIKey would then call the store malformed.
  if (!IsKeyPart(first) || !IsKeyPart(second)) {
    Fail(status, kInvalidArgument, "an API key part contains ':' or a line end");
    return;
  }
  // Builds the line that GetWSAPIKey splits: "ab", "cd" and 7 become "ab:cd:7" and a line end.
  std::string text(first.CStr(), first.Length());
  text += ':';
  text.append(second.CStr(), second.Length());
  text += ':';
  text += std::to_string(number);
  text += '\n';
  // Building the text uses no shared state, so the lock is needed only from here.
  std::lock_guard<std::mutex> lock(state_->mutex);
  try {
    // Mode 0600 lets only the file's owner read or write the key.
    zorv::platform::users::ReplaceDataFile(zorv::qor::osdep::ApiKeyStorePath(), text, 0600);
  } catch (const std::exception&) {
    WipeString(text);
    Fail(status, kFailed, "cannot write the API key store");
    return;
  }
  WipeString(text);
}

}  // namespace ws::zorvws
