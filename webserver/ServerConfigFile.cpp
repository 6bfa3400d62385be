#include "webserver/ServerConfigFile.h"

#include <map>
#include <unordered_map>
#include <unordered_set>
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
  if (ini::ItemNameAt(document, kHosts, static_cast<std::uint32_t>(index), &name) != 1 ||
      name == nullptr) {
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

ServerConfigFile::ServerConfigFile(const std::string& path)
    : path_(path), document_(ini::CreateIniText()) {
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

ini::IniText* ServerConfigFile::Document() {
  hostIndex_.reset();
  return document_;
}

void ServerConfigFile::Save() {
  if (ini::SetWriteOptions(document_, -1, 0, 46) < 0) {
    ZORV_THROW(MakeUnexpectedError("Could not set IniText write options"));
  }
  if (ini::WriteFile(document_, path_.c_str()) != 0)
    ZORV_THROW(zorv::qor::exception::FileWriteFailed());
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

// Host name -> the sections of its [Hosts] entries, in entry order. Exact
// while no two entry names are equal but for letter case (the setters would
// then find one entry under the other's name); otherwise it is rebuilt after
// every change.
struct ServerConfigFile::HostIndex {
  std::unordered_map<std::string, std::vector<std::string>> sections;
  bool exact = true;
  bool hostsEntry = false;  // an entry is named "Hosts"
};

ServerConfigFile::HostIndex& ServerConfigFile::Index() {
  if (hostIndex_) return *hostIndex_;
  auto index = std::make_unique<HostIndex>();
  std::unordered_set<std::string> upperNames;
  const std::int32_t n = CountHosts(document_);
  index->sections.reserve(static_cast<std::size_t>(n));
  upperNames.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::string section = HostSectionNameAt(document_, i);
    index->sections[HostNameOf(document_, section)].push_back(section);
    std::string upper = section;
    for (char& c : upper) c = UpperAscii(c);
    if (upper == "HOSTS") index->hostsEntry = true;
    if (!upperNames.insert(std::move(upper)).second) index->exact = false;
  }
  hostIndex_ = std::move(index);
  return *hostIndex_;
}

bool ServerConfigFile::HasPlainHostList() {
  if (ini::CountItems(document_, kHosts) <= 0) return false;
  const HostIndex& index = Index();
  return index.exact && !index.hostsEntry;
}

std::string ServerConfigFile::FindHostSection(const std::string& hostName) {
  CountHosts(document_);
  const HostIndex& index = Index();
  const auto found = index.sections.find(hostName);
  return found == index.sections.end() ? std::string() : found->second.front();
}

void ServerConfigFile::AddOrUpdateHost(const std::string& hostName, const VirtualHost& host) {
  std::string section = FindHostSection(hostName);
  const bool created = section.empty();
  if (created) {
    section = NewHostSectionName();
    // A new name that an entry already has (in another letter case) would
    // take over that entry.
    if (ini::HasItem(document_, kHosts, section.c_str()) > 0) hostIndex_->exact = false;
  }
  if (section == kDefault) defaultSectionWrites_ += host.RenderedSizeIfEnabled();
  try {
    host.WriteTo(document_, section);
  } catch (...) {
    hostIndex_.reset();
    throw;
  }
  if (!hostIndex_->exact) {
    hostIndex_.reset();
  } else if (created) {
    hostIndex_->sections[hostName].push_back(section);
  }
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
  if (!hostIndex_->exact || hostIndex_->hostsEntry) {
    hostIndex_.reset();
    return;
  }
  const auto found = hostIndex_->sections.find(hostName);
  found->second.erase(found->second.begin());
  if (found->second.empty()) hostIndex_->sections.erase(found);
}

struct ServerConfigFile::Rendering {
  std::uint32_t port = 0;
  bool listenEnabled = false;
  std::map<std::string, VirtualHost, NoCaseLess> hosts;
  std::size_t shadowedSize = 0;  // enabled hosts dropped for an earlier name
};

void ServerConfigFile::Collect(Rendering& rendering) {
  std::uint32_t port = 0;
  const std::int32_t portResult = ini::GetUnsigned(document_, kDefault, "Port", &port);
  if (portResult == 0) ZORV_THROW(MakeSyntaxError("Could not get port for default host section"));
  if (portResult < 0 || port > 65535)
    ZORV_THROW(MakeSyntaxError("Invalid port specified for default host"));
  rendering.port = port;
  rendering.listenEnabled = IsDefaultEnabled();

  auto& hosts = rendering.hosts;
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
    if (hostPortResult == 0)
      ZORV_THROW(MakeSyntaxError("Could not read port for host section " + section));
    if (hostPortResult < 0 || hostPort > 65535)
      ZORV_THROW(MakeSyntaxError("Invalid port for host section " + section));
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
    std::string certificate;
    std::string key;
    if (sslEnabled) {
      if (ini::GetText(document_, s, "SSLCertificateFile", &text) <= 0) {
        ZORV_THROW(MakeSyntaxError("Could not read SSL certificate file path for host section " +
                                   section));
      }
      certificate = text;
      if (ini::GetText(document_, s, "SSLCertificateKeyFile", &text) <= 0) {
        ZORV_THROW(MakeSyntaxError("Could not read SSL keyfile path for host section " + section));
      }
      key = text;
    }
    VirtualHost host = sslEnabled
                           ? VirtualHost(hostName, enabled, port16, address, certificate, key)
                           : VirtualHost(hostName, enabled, port16, address);
    const std::size_t size = host.RenderedSize();
    const bool xmlText = !enabled || host.HasXmlText();
    if (!hosts.emplace(hostName, std::move(host)).second) {
      rendering.shadowedSize += size;
    } else if (!xmlText) {
      ZORV_THROW(MakeSyntaxError("Host section " + section + " holds text that XML cannot carry"));
    }
  }
}

namespace {

// The document around the host elements.
void Frame(std::uint32_t port, bool listenEnabled, std::string& head, std::string& tail) {
  head =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<WebServerConfig>\n"
      "<GlobalDirectives>\n<Ports>\n<Listen Enabled=\"";
  head += listenEnabled ? "true" : "false";
  head += "\">";
  head += std::to_string(port);
  head += "</Listen>\n</Ports>\n</GlobalDirectives>\n";
  tail = "</WebServerConfig>\n";
}

std::size_t FrameSize(std::uint32_t port, bool listenEnabled) {
  std::string head;
  std::string tail;
  Frame(port, listenEnabled, head, tail);
  return head.size() + tail.size();
}

}  // namespace

std::string ServerConfigFile::RenderXml() {
  Rendering rendering;
  Collect(rendering);
  std::string xml;
  std::string tail;
  Frame(rendering.port, rendering.listenEnabled, xml, tail);
  for (const auto& entry : rendering.hosts) xml += entry.second.RenderXml();
  xml += tail;
  return xml;
}

std::size_t ServerConfigFile::SmallestXmlSize() { return FrameSize(0, true); }

std::size_t ServerConfigFile::XmlSizeBound() {
  Rendering rendering;
  Collect(rendering);
  std::size_t size = FrameSize(rendering.port, rendering.listenEnabled) + rendering.shadowedSize +
                     defaultSectionWrites_;
  for (const auto& entry : rendering.hosts) size += entry.second.RenderedSize();
  return size;
}

}  // namespace ws::runtime::sysAdmin
