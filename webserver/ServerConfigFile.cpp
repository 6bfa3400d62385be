#include "webserver/ServerConfigFile.h"

#include <map>
#include <vector>

#include "ini/IniText.h"
#include "webserver/Guid.h"
#include "webserver/WebServerErrors.h"
#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

namespace ini = zorv::ini;

namespace {

using zorv::qor::EqualsNoCase;

constexpr const char* kDefault = "Default";
constexpr const char* kHosts = "Hosts";

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Host names ordered by their upper-cased bytes; a name sorts before a
// longer one it begins.
struct NoCaseLess {
  bool operator()(const std::string& a, const std::string& b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      const auto ca = static_cast<unsigned char>(UpperAscii(a[i]));
      const auto cb = static_cast<unsigned char>(UpperAscii(b[i]));
      if (ca != cb) return ca < cb;
    }
    return a.size() < b.size();
  }
};

std::string HostSectionNameAt(ini::IniText* document, std::int32_t index) {
  const char* name = nullptr;
  if (ini::ItemNameAt(document, kHosts, static_cast<std::uint32_t>(index), &name) != 1 || name == nullptr) {
    ZORV_THROW(MakeUnexpectedError("Could not retrieve host section name from configuration file"));
  }
  return name;
}

std::int32_t CountHosts(ini::IniText* document) {
  const std::int32_t n = ini::CountItems(document, kHosts);
  if (n <= 0) ZORV_THROW(MakeSyntaxError("No hosts defined in configuration file"));
  return n;
}

std::string HostNameOf(ini::IniText* document, const std::string& section) {
  const char* text = nullptr;
  if (ini::GetText(document, kHosts, section.c_str(), &text) <= 0) {
    ZORV_THROW(MakeSyntaxError("Could not get name of host section " + section));
  }
  return text;
}

}  // namespace

ServerConfigFile::ServerConfigFile(const std::string& path) : path_(path), document_(ini::CreateIniText()) {
  if (document_ == nullptr) ZORV_THROW(MakeUnexpectedError("Could not initialize IniText"));
  ini::SetReadOptions(document_, ini::kIniReadStripDoubleQuotes);
  if (ini::ReadFile(document_, path_.c_str()) != 0) {
    ini::DisposeIniText(document_);
    document_ = nullptr;
    ZORV_THROW(zorv::qor::exception::FileReadFailed());
  }
}

ServerConfigFile::~ServerConfigFile() {
  if (document_ != nullptr) ini::DisposeIniText(document_);
}

void ServerConfigFile::Save() {
  if (ini::SetWriteOptions(document_, -1, 0, 46) < 0) {
    ZORV_THROW(MakeUnexpectedError("Could not set IniText write options"));
  }
  if (ini::WriteFile(document_, path_.c_str()) != 0) ZORV_THROW(zorv::qor::exception::FileWriteFailed());
}

bool ServerConfigFile::IsDefaultEnabled() {
  bool enabled = false;
  if (ini::GetFlag(document_, kDefault, "Enabled", &enabled) != 1) {
    ZORV_THROW(MakeSyntaxError("Could not read enabled setting for default host"));
  }
  return enabled;
}

void ServerConfigFile::SetDefaultEnabled(bool enabled) {
  if (ini::SetFlag(document_, kDefault, "Enabled", enabled) <= 0) {
    ZORV_THROW(MakeUnexpectedError("Could not write enabled setting to default host section"));
  }
}

void ServerConfigFile::SetDefaultPort(std::uint16_t port) {
  if (ini::SetUnsigned(document_, kDefault, "Port", port) <= 0) {
    ZORV_THROW(MakeUnexpectedError("Could not write port to default host section"));
  }
}

std::string ServerConfigFile::FindHostSection(const std::string& hostName) {
  const std::int32_t n = CountHosts(document_);
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::string section = HostSectionNameAt(document_, i);
    if (HostNameOf(document_, section) == hostName) return section;
  }
  return std::string();
}

void ServerConfigFile::AddOrUpdateHost(const std::string& hostName, const VirtualHost& host) {
  std::string section = FindHostSection(hostName);
  if (section.empty()) section = NewHostSectionName();
  host.WriteTo(document_, section);
}

void ServerConfigFile::RemoveHost(const std::string& hostName) {
  const std::string section = FindHostSection(hostName);
  if (section.empty() || EqualsNoCase(section, kDefault)) return;
  if (EqualsNoCase(section, "DefaultSSL")) {
    if (ini::SetFlag(document_, "DefaultSSL", "Enabled", false) <= 0) {
      ZORV_THROW(MakeUnexpectedError("Could not write enabled setting to default host"));
    }
    return;
  }
  ini::DeleteItem(document_, kHosts, section.c_str());
  ini::DeleteSection(document_, section.c_str());
}

std::string ServerConfigFile::RenderXml() {
  std::uint32_t port = 0;
  const std::int32_t portResult = ini::GetUnsigned(document_, kDefault, "Port", &port);
  if (portResult == 0) ZORV_THROW(MakeSyntaxError("Could not get port for default host section"));
  if (portResult < 0 || port > 65535) ZORV_THROW(MakeSyntaxError("Invalid port specified for default host"));
  const bool listenEnabled = IsDefaultEnabled();

  std::map<std::string, VirtualHost, NoCaseLess> hosts;
  const std::int32_t n = CountHosts(document_);
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::string section = HostSectionNameAt(document_, i);
    if (section == kDefault) continue;
    const char* s = section.c_str();
    const std::string hostName = HostNameOf(document_, section);

    bool enabled = false;
    if (ini::GetFlag(document_, s, "Enabled", &enabled) <= 0) {
      ZORV_THROW(MakeSyntaxError("Could not read enabled setting for host section " + section));
    }
    std::uint32_t hostPort = 0;
    const std::int32_t hostPortResult = ini::GetUnsigned(document_, s, "Port", &hostPort);
    if (hostPortResult == 0) ZORV_THROW(MakeSyntaxError("Could not read port for host section " + section));
    if (hostPortResult < 0 || hostPort > 65535) ZORV_THROW(MakeSyntaxError("Invalid port for host section " + section));
    const char* text = nullptr;
    if (ini::GetText(document_, s, "Address", &text) <= 0) {
      ZORV_THROW(MakeSyntaxError("Could not read address for host section " + section));
    }
    const std::string address = text;
    bool sslEnabled = false;
    if (ini::GetFlag(document_, s, "SSLEnabled", &sslEnabled) <= 0) {
      ZORV_THROW(MakeSyntaxError("Could not read SSL enabled setting for host section " + section));
    }
    const auto port16 = static_cast<std::uint16_t>(hostPort);
    if (sslEnabled) {
      if (ini::GetText(document_, s, "SSLCertificateFile", &text) <= 0) {
        ZORV_THROW(MakeSyntaxError("Could not read SSL certificate file path for host section " + section));
      }
      const std::string certificate = text;
      if (ini::GetText(document_, s, "SSLCertificateKeyFile", &text) <= 0) {
        ZORV_THROW(MakeSyntaxError("Could not read SSL keyfile path for host section " + section));
      }
      hosts.emplace(hostName, VirtualHost(hostName, enabled, port16, address, certificate, text));
    } else {
      hosts.emplace(hostName, VirtualHost(hostName, enabled, port16, address));
    }
  }

  std::string xml =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<WebServerConfig>\n"
      "<GlobalDirectives>\n<Ports>\n<Listen Enabled=\"";
  xml += listenEnabled ? "true" : "false";
  xml += "\">";
  xml += std::to_string(port);
  xml += "</Listen>\n</Ports>\n</GlobalDirectives>\n";
  for (const auto& entry : hosts) xml += entry.second.RenderXml();
  xml += "</WebServerConfig>\n";
  return xml;
}

}  // namespace ws::runtime::sysAdmin
