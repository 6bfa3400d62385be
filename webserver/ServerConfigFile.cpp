/*
 * Loads an INI document into memory, answers host lookups from an index built on demand, edits the
 * document and renders it as XML. Rendering takes two passes over a Rendering object: Collect
 * reads and checks the entries in list order and copies their texts, then Size gives the exact
 * byte count and Write fills a buffer of that size. Lookups and edits share document_ and
 * hostIndex_: FindHostSection builds the index, and AddOrUpdateHost and RemoveHost either patch it
 * or drop it for the next lookup to rebuild. Edits stay in memory until Save writes them to path_.
 */
#include "webserver/ServerConfigFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ini/IniText.h"
#include "webserver/Guid.h"
#include "webserver/WebServerErrors.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/XmlEscape.h"

namespace ws::runtime::sysAdmin {

using zorv::qor::DecimalSize;
using zorv::qor::WriteDecimal;
using zorv::qor::WriteRawText;

namespace ini = zorv::ini;

namespace {

using zorv::qor::EqualsNoCase;

constexpr const char* kDefault = "Default";
constexpr const char* kHosts = "Hosts";

// Changes only a to z and leaves other bytes, UTF-8 sequences included, as they are, so the result
// does not depend on the locale.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Host names compared by their upper-cased bytes (<0, 0, >0); a name sorts
// before a longer one it begins.
int CompareNoCase(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned bytes make values from 0x80 up sort after ASCII, whether or not char is signed on
    // the platform.
    const auto ca = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto cb = static_cast<unsigned char>(UpperAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // Reached when one name begins the other or both match: "alp" against "Alpha" gives -1, "Same"
  // against "SAME" gives 0.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Two names give equal results exactly when CompareNoCase gives 0 for them, so sets of these keys
// agree with the sort order.
std::string UpperCased(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

// The section name of [Hosts] entry index; valid until the host list changes.
const char* HostSectionNameAt(ini::IniText* document, std::int32_t index) {
  const char* name = nullptr;
  // Entries are counted from 1, so callers loop from 1 up to and including the count.
  if (ini::ItemNameAt(document, kHosts, static_cast<std::uint32_t>(index), &name) != 1 ||
      name == nullptr) {
    ZORV_THROW(MakeUnexpectedError("Could not retrieve host section name from configuration file"));
  }
  return name;
}

// Callers get at least 1 and can use the count as a loop bound or a reserve size without a further
// check.
std::int32_t CountHosts(ini::IniText* document) {
  const std::int32_t n = ini::CountItems(document, kHosts);
  if (n <= 0) ZORV_THROW(MakeSyntaxError("No hosts defined in configuration file"));
  return n;
}

// The host name of the section's entry; valid until the next GetText.
const char* HostNameOf(ini::IniText* document, const char* section) {
  const char* text = nullptr;
  if (ini::GetText(document, kHosts, section, &text) <= 0) {
    ZORV_THROW(MakeSyntaxError(std::string("Could not get name of host section ") + section));
  }
  return text;
}

}  // namespace

ServerConfigFile::ServerConfigFile(const std::string& path)
    : path_(path), document_(ini::CreateIniText()) {
  if (document_ == nullptr) ZORV_THROW(MakeUnexpectedError("Could not initialize IniText"));
  ini::SetReadOptions(document_, ini::kIniReadStripDoubleQuotes);
  if (ini::ReadFile(document_, path_.c_str()) != 0) {
    // The destructor does not run for an object whose constructor throws, so the document has to
    // be disposed of here.
    ini::DisposeIniText(document_);
    document_ = nullptr;
    ZORV_THROW(zorv::qor::exception::FileReadFailed());
  }
}

ServerConfigFile::ServerConfigFile(const std::string& path, const std::string& text)
    : path_(path), document_(ini::CreateIniText()) {
  if (document_ == nullptr) ZORV_THROW(MakeUnexpectedError("Could not initialize IniText"));
  ini::SetReadOptions(document_, ini::kIniReadStripDoubleQuotes);
  // fmemopen refuses an empty buffer; an empty text is an empty document.
  if (text.empty()) return;
  // fmemopen takes a non-const pointer, but the mode "rb" only reads, so the caller's text stays
  // unchanged.
  std::FILE* stream = ::fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
  // A stream that cannot be opened is folded into rc, so that it leaves through the same clean-up
  // as a failed read.
  const int rc = stream == nullptr ? ini::kIniNoMemory : ini::ReadStream(document_, stream);
  if (stream != nullptr) std::fclose(stream);
  if (rc != 0) {
    ini::DisposeIniText(document_);
    document_ = nullptr;
    ZORV_THROW(zorv::qor::exception::FileReadFailed());
  }
}

ServerConfigFile::~ServerConfigFile() {
  if (document_ != nullptr) ini::DisposeIniText(document_);
}

ini::IniText* ServerConfigFile::Document() {
  // Only the call itself drops the index. Once a lookup has built a new one, host-list changes
  // made through a pointer kept from before do not drop it.
  hostIndex_.reset();
  return document_;
}

void ServerConfigFile::SetWriteOptions() {
  // Save and Text both come through here before writing, which keeps the returned text and the
  // saved file in the same format.
  if (ini::SetWriteOptions(document_, -1, 0, kWriteFlags) < 0) {
    ZORV_THROW(MakeUnexpectedError("Could not set IniText write options"));
  }
}

void ServerConfigFile::Save() {
  SetWriteOptions();
  if (ini::WriteFile(document_, path_.c_str()) != 0)
    ZORV_THROW(zorv::qor::exception::FileWriteFailed());
}

std::string ServerConfigFile::Text() {
  SetWriteOptions();
  char* buffer = nullptr;
  std::size_t size = 0;
  std::FILE* stream = ::open_memstream(&buffer, &size);
  if (stream == nullptr) throw std::bad_alloc();
  const int rc = ini::WriteStream(document_, stream);
  // The stream settles buffer and size when it is flushed or closed, so both are read only after
  // this call. A failed close is treated as running out of memory.
  const bool closed = std::fclose(stream) == 0;
  std::string text;
  if (rc == 0 && closed && buffer != nullptr) text.assign(buffer, size);
  // open_memstream allocates the buffer with malloc and leaves it to the caller, so it is released
  // ahead of the two throws below.
  std::free(buffer);
  if (rc == ini::kIniNoMemory || !closed) throw std::bad_alloc();
  if (rc != 0) ZORV_THROW(zorv::qor::exception::FileWriteFailed());
  return text;
}

void ServerConfigFile::SaveBytes(const std::string& path, const std::string& bytes) {
  // There is no document to set options on here, so the flags go straight to the engine.
  if (ini::WriteFileBytes(path.c_str(), bytes.data(), bytes.size(), kWriteFlags) != 0) {
    ZORV_THROW(zorv::qor::exception::FileWriteFailed());
  }
}

bool ServerConfigFile::IsDefaultEnabled() {
  bool enabled = false;
  if (ini::GetFlag(document_, kDefault, "Enabled", &enabled) != 1) {
    ZORV_THROW(MakeSyntaxError("Could not read enabled setting for default host"));
  }
  return enabled;
}

// Leaves the index alone, because section Default holds settings and not host-list entries;
// SetDefaultPort can do the same.
void ServerConfigFile::SetDefaultEnabled(bool enabled) {
  if (ini::SetFlag(document_, kDefault, "Enabled", enabled) <= 0) {
    ZORV_THROW(MakeUnexpectedError("Could not write enabled setting to default host section"));
  }
}

// The 16-bit type keeps the value within 0 to 65535, the range Collect accepts.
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
  // A name is never left with an empty list: RemoveHost erases it together with its last section,
  // so FindHostSection can take the front element unchecked.
  std::unordered_map<std::string, std::vector<std::string>> sections;
  bool exact = true;
  bool hostsEntry = false;  // an entry is named "Hosts"
};

ServerConfigFile::HostIndex& ServerConfigFile::Index() {
  if (hostIndex_) return *hostIndex_;
  // Filled as a local object and stored only when complete, so an unreadable entry that raises
  // part-way leaves no half-built index behind.
  auto index = std::make_unique<HostIndex>();
  std::unordered_set<std::string> upperNames;
  const std::int32_t n = CountHosts(document_);
  index->sections.reserve(static_cast<std::size_t>(n));
  upperNames.reserve(static_cast<std::size_t>(n));
  for (std::int32_t i = 1; i <= n; ++i) {
    const std::string section = HostSectionNameAt(document_, i);
    // The map key copies the name before the next lookup can replace it. With X1 = "dup" and X2 =
    // "dup" the list under "dup" becomes X1, X2, which keeps the first entry in front.
    index->sections[HostNameOf(document_, section.c_str())].push_back(section);
    std::string upper = UpperCased(section);
    // Has to be tested before the next line moves the string away.
    if (upper == "HOSTS") index->hostsEntry = true;
    // insert reports false for a name already in the set: with entries Y and y, the second "Y" is
    // refused and the index is marked as not exact.
    if (!upperNames.insert(std::move(upper)).second) index->exact = false;
  }
  hostIndex_ = std::move(index);
  return *hostIndex_;
}

bool ServerConfigFile::HasPlainHostList() {
  // Index raises on an empty list, where this method answers false, so the count is tested first.
  // An unreadable entry still raises.
  if (ini::CountItems(document_, kHosts) <= 0) return false;
  const HostIndex& index = Index();
  return index.exact && !index.hostsEntry;
}

std::string ServerConfigFile::FindHostSection(const std::string& hostName) {
  // Counted on each call, even with an index at hand: after RemoveHost has taken out the last
  // entry the index is merely empty, while the lookup has to raise.
  CountHosts(document_);
  const HostIndex& index = Index();
  const auto found = index.sections.find(hostName);
  return found == index.sections.end() ? std::string() : found->second.front();
}

void ServerConfigFile::AddOrUpdateHost(const std::string& hostName, const VirtualHost& host) {
  // Also makes sure that hostIndex_ exists, which the lines below dereference without a check.
  std::string section = FindHostSection(hostName);
  const bool created = section.empty();
  if (created) {
    section = NewHostSectionName();
    // A new name that an entry already has (in another letter case) would
    // take over that entry.
    if (ini::HasItem(document_, kHosts, section.c_str()) > 0) hostIndex_->exact = false;
  }
  // The spelling is compared exactly, as in Collect, which hides just that entry from the XML. The
  // sum only grows: two writes that count 150 bytes each add 300, even though the second replaces
  // the first, so XmlSizeBound stays an upper bound.
  if (section == kDefault) defaultSectionWrites_ += host.RenderedSizeIfEnabled();
  try {
    host.WriteTo(document_, section);
  } catch (...) {
    // The document may be partly changed when WriteTo raises, so the next lookup has to read the
    // list again.
    hostIndex_.reset();
    throw;
  }
  if (!hostIndex_->exact) {
    hostIndex_.reset();
  } else if (created) {
    // The lookup found nothing under this name, so the new section becomes the only one in its
    // list.
    hostIndex_->sections[hostName].push_back(section);
  }
}

void ServerConfigFile::RemoveHost(const std::string& hostName) {
  const std::string section = FindHostSection(hostName);
  // Section names match without regard to case, so deleting the section of an entry "default"
  // would take the listener's own settings with it.
  if (section.empty() || EqualsNoCase(section, kDefault)) return;
  if (EqualsNoCase(section, "DefaultSSL")) {
    // The entry stays in the list, so the index remains correct as it is.
    if (ini::SetFlag(document_, "DefaultSSL", "Enabled", false) <= 0) {
      ZORV_THROW(MakeUnexpectedError("Could not write enabled setting to default host"));
    }
    return;
  }
  // section is a copy, not the engine's text, so it can still name the section to delete once the
  // entry is gone.
  ini::DeleteItem(document_, kHosts, section.c_str());
  ini::DeleteSection(document_, section.c_str());
  // An entry named "Hosts" shares its name with the list itself, so the deletion above can take
  // the whole list away, which no patch of a single name would reflect.
  if (!hostIndex_->exact || hostIndex_->hostsEntry) {
    hostIndex_.reset();
    return;
  }
  const auto found = hostIndex_->sections.find(hostName);
  // The entry just deleted was the first of its name, hence the front element: from X1, X2 under
  // "dup" only X2 remains, and the next lookup gives X2.
  found->second.erase(found->second.begin());
  if (found->second.empty()) hostIndex_->sections.erase(found);
}

namespace {

// Stops inside the attribute's quotes; the listener constants below supply the value together with
// the closing quote and bracket.
constexpr std::string_view kHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<WebServerConfig>\n"
    "<GlobalDirectives>\n<Ports>\n<Listen Enabled=\"";
constexpr std::string_view kListenTrue = "true\">";
constexpr std::string_view kListenFalse = "false\">";
constexpr std::string_view kListenEnd = "</Listen>\n</Ports>\n</GlobalDirectives>\n";
constexpr std::string_view kTail = "</WebServerConfig>\n";

// The size of the document around the host elements.
std::size_t FrameSize(std::uint32_t port, bool listenEnabled) {
  // Has to add up the same pieces that Write puts out, since the buffer is measured by this sum.
  // Port 80 counts 2 digits, port 65535 counts 5.
  return kHead.size() + (listenEnabled ? kListenTrue.size() : kListenFalse.size()) +
         DecimalSize(port) + kListenEnd.size() + kTail.size();
}

}  // namespace

// What the document shows: the listener and the hosts, checked. The hosts'
// texts are copied back to back into one string, since the INI engine keeps
// a text only until its next lookup.
class ServerConfigFile::Rendering {
 public:
  // Holds a position instead of a pointer, because appending to texts_ may move its characters.
  struct Text {
    std::size_t offset = 0;
    std::size_t size = 0;
  };
  struct Host {
    std::int32_t entry = 0;  // position in [Hosts]
    bool enabled = false;
    std::uint16_t port = 0;
    bool sslEnabled = false;
    Text hostName;
    Text address;
    Text certificatePath;
    Text certificateKeyPath;
    std::size_t size = 0;  // of the element; 0 when disabled
  };

  // Room for the texts of a typical file, so that they rarely need to move.
  Rendering() { texts_.reserve(256); }

  Text Keep(const char* text) {
    const Text kept{texts_.size(), std::strlen(text)};
    texts_.append(text, kept.size);
    return kept;
  }
  // The view is good only until the next Keep. A Text that was never set gives an empty view, as
  // for the certificate paths of a host without SSL.
  std::string_view Of(Text text) const {
    return std::string_view(texts_.data() + text.offset, text.size);
  }
  VirtualHostView View(const Host& host) const {
    return VirtualHostView{Of(host.hostName),          host.enabled,    host.port,
                           Of(host.address),           host.sslEnabled, Of(host.certificatePath),
                           Of(host.certificateKeyPath)};
  }

  // Sorts the hosts by name (case-insensitively, entry order among equal
  // names) and keeps the first of each name, counting the size of the others.
  void KeepFirstOfEachName() {
    // std::sort is not stable, so the position in the list breaks ties and puts the first entry of
    // a name at the front of its group.
    std::sort(hosts.begin(), hosts.end(), [this](const Host& a, const Host& b) {
      const int order = CompareNoCase(Of(a.hostName), Of(b.hostName));
      return order != 0 ? order < 0 : a.entry < b.entry;
    });
    // Equal names are neighbours after the sort, so comparing with the last kept host is enough.
    // Of "Same", "SAME" and "zz", the first stays, the second is counted and skipped, and the
    // third moves into the second place.
    auto kept = hosts.begin();
    for (auto host = hosts.begin(); host != hosts.end(); ++host) {
      if (kept != hosts.begin() &&
          CompareNoCase(Of((kept - 1)->hostName), Of(host->hostName)) == 0) {
        // A disabled host adds 0. A disabled first entry still hides later enabled ones, whose
        // sizes are counted here.
        shadowedSize += host->size;
        continue;
      }
      *kept++ = *host;
    }
    hosts.erase(kept, hosts.end());
  }

  std::size_t Size() const {
    std::size_t size = FrameSize(port, listenEnabled);
    // Disabled hosts have size 0, which matches Write leaving them out.
    for (const Host& host : hosts) size += host.size;
    return size;
  }

  // Writes the document, Size() bytes.
  void Write(char* out) const {
    // Each helper returns the position after its last byte, so the order of the calls is the order
    // of the document.
    out = WriteRawText(kHead, out);
    out = WriteRawText(listenEnabled ? kListenTrue : kListenFalse, out);
    out = WriteDecimal(port, out);
    out = WriteRawText(kListenEnd, out);
    for (const Host& host : hosts) {
      if (host.enabled) out = WriteHostXml(View(host), out);
    }
    WriteRawText(kTail, out);
  }

  std::uint32_t port = 0;
  bool listenEnabled = false;
  // Once Collect is done, sorted by name with one host for each name, disabled ones included.
  std::vector<Host> hosts;
  std::size_t shadowedSize = 0;  // enabled hosts dropped for an earlier name

 private:
  std::string texts_;
};

// The order of the checks decides which error a document with several faults reports: the Default
// port, the Default flag, the host list, then the hosts in entry order.
void ServerConfigFile::Collect(Rendering& rendering) {
  std::uint32_t port = 0;
  const std::int32_t portResult = ini::GetUnsigned(document_, kDefault, "Port", &port);
  // A result of 0 stands for a missing item and a negative one for an unusable value; 65536 can be
  // read as a number but fails the range test.
  if (portResult == 0) ZORV_THROW(MakeSyntaxError("Could not get port for default host section"));
  if (portResult < 0 || port > 65535)
    ZORV_THROW(MakeSyntaxError("Invalid port specified for default host"));
  rendering.port = port;
  rendering.listenEnabled = IsDefaultEnabled();

  const std::int32_t n = CountHosts(document_);
  rendering.hosts.reserve(static_cast<std::size_t>(n));
  // Upper-cased names of the hosts so far, kept from the first host whose
  // text XML cannot carry on: such a host is an error only when it is the
  // first of its name.
  std::unordered_set<std::string> upperNames;
  bool trackNames = false;
  for (std::int32_t i = 1; i <= n; ++i) {
    const char* s = HostSectionNameAt(document_, i);
    // Only this exact spelling is skipped: an entry "default" is handled as a host whose items
    // come from section Default.
    if (std::strcmp(s, kDefault) == 0) continue;
    Rendering::Host host;
    host.entry = i;
    host.hostName = rendering.Keep(HostNameOf(document_, s));

    // A disabled host goes through the same item checks as an enabled one; just the text check
    // further down passes over it.
    if (ini::GetFlag(document_, s, "Enabled", &host.enabled) <= 0) {
      ZORV_THROW(
          MakeSyntaxError(std::string("Could not read enabled setting for host section ") + s));
    }
    std::uint32_t hostPort = 0;
    const std::int32_t hostPortResult = ini::GetUnsigned(document_, s, "Port", &hostPort);
    if (hostPortResult == 0)
      ZORV_THROW(MakeSyntaxError(std::string("Could not read port for host section ") + s));
    if (hostPortResult < 0 || hostPort > 65535)
      ZORV_THROW(MakeSyntaxError(std::string("Invalid port for host section ") + s));
    host.port = static_cast<std::uint16_t>(hostPort);
    const char* text = nullptr;
    if (ini::GetText(document_, s, "Address", &text) <= 0) {
      ZORV_THROW(MakeSyntaxError(std::string("Could not read address for host section ") + s));
    }
    host.address = rendering.Keep(text);
    if (ini::GetFlag(document_, s, "SSLEnabled", &host.sslEnabled) <= 0) {
      ZORV_THROW(
          MakeSyntaxError(std::string("Could not read SSL enabled setting for host section ") + s));
    }
    // Without SSL the paths are not looked up, so missing or stray certificate items are no error.
    if (host.sslEnabled) {
      if (ini::GetText(document_, s, "SSLCertificateFile", &text) <= 0) {
        ZORV_THROW(MakeSyntaxError(
            std::string("Could not read SSL certificate file path for host section ") + s));
      }
      host.certificatePath = rendering.Keep(text);
      if (ini::GetText(document_, s, "SSLCertificateKeyFile", &text) <= 0) {
        ZORV_THROW(
            MakeSyntaxError(std::string("Could not read SSL keyfile path for host section ") + s));
      }
      host.certificateKeyPath = rendering.Keep(text);
    }
    // Taken after the host's last Keep, which could otherwise move the characters the view points
    // at.
    const VirtualHostView view = rendering.View(host);
    host.size = host.enabled ? HostXmlSize(view) : 0;
    const bool xmlText = !host.enabled || HasXmlText(view);
    if (!xmlText || trackNames) {
      if (!trackNames) {
        // Catches up on the hosts collected so far, disabled ones included, so a file without
        // unusable text never builds the set.
        for (const Rendering::Host& earlier : rendering.hosts) {
          upperNames.insert(UpperCased(rendering.Of(earlier.hostName)));
        }
        trackNames = true;
      }
      // The insert stands first so that a name is recorded even when its text is fine. With A =
      // "a" and then B = "A" holding bad text, "A" is already in the set, so B is hidden and
      // raises nothing.
      if (upperNames.insert(UpperCased(view.hostName)).second && !xmlText) {
        ZORV_THROW(MakeSyntaxError(std::string("Host section ") + s +
                                   " holds text that XML cannot carry"));
      }
    }
    rendering.hosts.push_back(host);
  }
  rendering.KeepFirstOfEachName();
}

std::string ServerConfigFile::RenderXml() {
  Rendering rendering;
  Collect(rendering);
  // The size is exact, so the string is filled in one go and needs no trimming.
  std::string xml(rendering.Size(), '\0');
  rendering.Write(xml.data());
  return xml;
}

std::size_t ServerConfigFile::RenderXml(char* buffer, std::size_t capacity) {
  Rendering rendering;
  Collect(rendering);
  const std::size_t size = rendering.Size();
  // The size is never 0, so a null buffer with capacity 0 is a way to ask for the size alone.
  if (size <= capacity) rendering.Write(buffer);
  return size;
}

// Port 0 takes a single digit and "true" is one byte shorter than "false", which makes this frame
// the smallest.
std::size_t ServerConfigFile::SmallestXmlSize() { return FrameSize(0, true); }

std::size_t ServerConfigFile::XmlSizeBound() {
  Rendering rendering;
  Collect(rendering);
  // The second term is known only after Collect has dropped the repeated names; the third counts
  // writes made on this object alone.
  return rendering.Size() + rendering.shadowedSize + defaultSectionWrites_;
}

}  // namespace ws::runtime::sysAdmin
