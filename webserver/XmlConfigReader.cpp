/*
 * Turns a configuration document into a list of changes with expat, then plays that list onto a
 * ServerConfigFile. Reader holds the state of one parse: start tags set flags and open a host
 * builder, end tags clear them and append finished changes. An error travels beside the list, so
 * ApplyXmlConfig can apply what came before it and then raise it. XmlSizeFloor works on the same
 * list before it is applied.
 */
#include "webserver/XmlConfigReader.h"

#include <expat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "webserver/ServerConfigFile.h"
#include "webserver/VirtualHost.h"
#include "webserver/WebServerErrors.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/XmlEscape.h"
#include "zorv/qor/osdep/StringToInteger.h"

namespace ws::runtime::sysAdmin {

using zorv::qor::EscapedXmlAttributeSize;

namespace {

using zorv::qor::EqualsNoCase;

// expat passes attributes as one array of name, value, name, value, ended by a null pointer, hence
// the step of two. An absent attribute and an empty one give the same result.
std::string Attribute(const XML_Char** attributes, const char* name) {
  for (const XML_Char** a = attributes; a != nullptr && a[0] != nullptr; a += 2) {
    if (std::strcmp(a[0], name) == 0) return a[1];
  }
  return std::string();
}

// Strict decimal 0-65535. A leading '-' is rejected here: the conversion
// would wrap it in two's complement ("-1" becoming 65535), storing a port
// nobody asked for.
std::uint16_t ParsePort(const std::string& text) {
  if (!text.empty() && text[0] == '-') ZORV_THROW(zorv::qor::exception::UnableToConvert());
  return zorv::qor::osdep::StringToInteger<std::uint16_t>(zorv::qor::NarrowString(text.c_str()),
                                                          10);
}

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

using Change = XmlConfigChanges::Change;

class Reader {
 public:
  explicit Reader(XmlConfigChanges& out) : out_(out) {}

  void Run(const char* data, std::size_t length) {
    try {
      Parse(data, length);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
      error_ = std::current_exception();
    }
    out_.error = error_;
  }

 private:
  void Parse(const char* data, std::size_t length) {
    // The unique_ptr frees the parser on every way out, including the throws below; parser_ is a
    // borrowed copy that the callbacks need to stop the parse.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) ZORV_THROW(MakeUnexpectedError("Could not create XML parser"));
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Reader::OnStart, &Reader::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Reader::OnText);

    // expat takes an int length; larger bodies are fed in pieces.
    XML_Status status = XML_STATUS_OK;
    std::size_t offset = 0;
    // The body runs once even for length 0, so that expat gets a final empty piece and reports the
    // missing root element. A document of 1.5 GiB goes in as 1 GiB with last false, then 0.5 GiB
    // with last true.
    do {
      const std::size_t piece = std::min<std::size_t>(length - offset, 1 << 30);
      const bool last = offset + piece == length;
      status =
          XML_Parse(parser_, data + offset, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE);
      offset += piece;
    } while (status == XML_STATUS_OK && offset < length);

    // Tested before status, because stopping the parser also makes XML_Parse return an error; the
    // other way round a bad port would be reported as malformed XML.
    if (error_) return;
    if (status != XML_STATUS_OK) {
      const std::string message = std::string("Configuration document is not well-formed XML: ") +
                                  XML_ErrorString(XML_GetErrorCode(parser_)) + " at line " +
                                  std::to_string(XML_GetCurrentLineNumber(parser_));
      ZORV_THROW(MakeSyntaxError(message));
    }
  }

  // expat calls back through C; an exception must not cross it, so it is
  // kept here, the parser stopped, and the exception raised after XML_Parse.
  template <typename Step>
  static void Guarded(void* userData, Step step) {
    auto* self = static_cast<Reader*>(userData);
    // expat may still deliver some callbacks after XML_StopParser, such as the end tag of an empty
    // element; ignoring them keeps the first error and adds no change after it.
    if (self->error_) return;
    try {
      step(*self);
    } catch (...) {
      self->error_ = std::current_exception();
      XML_StopParser(self->parser_, XML_FALSE);
    }
  }

  static void XMLCALL OnStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
    Guarded(userData, [&](Reader& r) { r.Start(name, attributes); });
  }
  static void XMLCALL OnEnd(void* userData, const XML_Char* name) {
    Guarded(userData, [&](Reader& r) { r.End(name); });
  }
  static void XMLCALL OnText(void* userData, const XML_Char* text, int length) {
    if (!static_cast<Reader*>(userData)->inListen_) return;
    Guarded(userData,
            [&](Reader& r) { r.Text(std::string(text, static_cast<std::size_t>(length))); });
  }

  void Start(const char* name, const XML_Char** attributes) {
    if (std::strcmp(name, "GlobalDirectives") == 0) {
      inGlobalDirectives_ = true;
    } else if (std::strcmp(name, "Listen") == 0) {
      if (!inGlobalDirectives_) return;
      inListen_ = true;
      // The state is known at the start tag but the port comes later as text, so the state waits
      // in listenEnabled_ for Text to pick up.
      listenEnabled_ = !EqualsNoCase(Attribute(attributes, "Enabled"), "False");
    } else if (std::strcmp(name, "VirtualHost") == 0) {
      inVirtualHost_ = true;
      const std::string hostName = Attribute(attributes, "HostName");
      if (EqualsNoCase(Attribute(attributes, "Remove"), "True")) {
        Change change{Change::Kind::kRemoveHost, hostName, std::nullopt};
        out_.changes.push_back(std::move(change));
        return;
      }
      host_.reset();
      VirtualHost::Builder builder(hostName);
      builder.SetAddress(Attribute(attributes, "HostIP"));
      const std::uint16_t port = ParsePort(Attribute(attributes, "HostPort"));
      builder.SetPort(port);
      listenPorts_.erase(port);
      host_.emplace(std::move(builder));
    } else if (std::strcmp(name, "SSL") == 0) {
      if (!inVirtualHost_) return;
      inSsl_ = true;
      const std::string enabled = Attribute(attributes, "Enabled");
      if (host_ && !enabled.empty()) host_->SetSslEnabled(EqualsNoCase(enabled, "True"));
    } else if (std::strcmp(name, "Certificate") == 0 || std::strcmp(name, "CertificateKey") == 0) {
      if (!inVirtualHost_ || !inSsl_ || !host_) return;
      std::string path = Attribute(attributes, "Path");
      if (path.empty()) return;
      // "Certificate" has 11 letters, so index 11 is its terminating null, while in
      // "CertificateKey" it is the K.
      if (name[11] == '\0') {
        host_->SetCertificatePath(std::move(path));
      } else {
        host_->SetCertificateKeyPath(std::move(path));
      }
    }
  }

  void End(const char* name) {
    if (std::strcmp(name, "VirtualHost") == 0) {
      if (host_) {
        // A self-closed VirtualHost gets an end callback too, so it is also recorded here.
        Change change{Change::Kind::kAddOrUpdateHost, std::string(), std::move(*host_).Build()};
        host_.reset();
        out_.changes.push_back(std::move(change));
      }
      inVirtualHost_ = false;
    } else if (std::strcmp(name, "SSL") == 0) {
      inSsl_ = false;
    } else if (std::strcmp(name, "GlobalDirectives") == 0) {
      inGlobalDirectives_ = false;
    } else if (std::strcmp(name, "Listen") == 0) {
      listenEnabled_ = false;
      inListen_ = false;
    } else if (std::strcmp(name, "WebServerConfig") == 0) {
      if (listenPorts_.empty()) return;
      const auto first = listenPorts_.begin();
      Change change{Change::Kind::kSetDefaultListener, std::string(), std::nullopt};
      change.port = first->first;
      change.enabled = first->second;
      out_.changes.push_back(std::move(change));
    }
  }

  void Text(const std::string& text) {
    if (!inListen_) return;
    listenPorts_.emplace(ParsePort(text), listenEnabled_);
  }

  XmlConfigChanges& out_;
  XML_Parser parser_ = nullptr;
  std::exception_ptr error_;
  // The flags say that an element is open somewhere above, not that it is the direct parent, so a
  // Listen inside a Ports element under GlobalDirectives counts.
  bool inGlobalDirectives_ = false;
  bool inListen_ = false;
  bool inVirtualHost_ = false;
  bool inSsl_ = false;
  bool listenEnabled_ = false;
  std::optional<VirtualHost::Builder> host_;
  std::map<std::uint16_t, bool> listenPorts_;
};

}  // namespace

XmlConfigChanges ParseXmlConfig(const char* data, std::size_t length) {
  XmlConfigChanges changes;
  Reader reader(changes);
  reader.Run(data, length);
  if (changes.error) {
    // A memory shortage is not a property of the document.
    try {
      // Raising the error again reveals its type. Callback failures, a memory shortage among them,
      // arrive here as a stored error; the other types are swallowed and stay in changes.error.
      std::rethrow_exception(changes.error);
    } catch (const std::bad_alloc&) {
      throw;
    } catch (...) {
    }
  }
  return changes;
}

void ApplyXmlConfig(ServerConfigFile& file, const XmlConfigChanges& changes) {
  for (const Change& change : changes.changes) {
    switch (change.kind) {
      case Change::Kind::kRemoveHost:
        file.RemoveHost(change.hostName);
        break;
      case Change::Kind::kAddOrUpdateHost:
        file.AddOrUpdateHost(change.host->HostName(), *change.host);
        break;
      case Change::Kind::kSetDefaultListener:
        file.SetDefaultPort(change.port);
        file.SetDefaultEnabled(change.enabled);
        break;
    }
  }
  if (changes.error) std::rethrow_exception(changes.error);
}

namespace {

// Compares with six ASCII characters whatever the locale, so no byte of a multi-byte UTF-8
// character is taken for a blank.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text without the blanks at either end, which the file does not keep.
std::string_view Trimmed(const std::string& text) {
  // The view points into text, which must outlive it. Text of blanks alone gives an empty view
  // placed at its end.
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string_view(text).substr(begin, end - begin);
}

// The escaped size of what Trimmed drops.
std::size_t TrimmedAwaySize(const std::string& text) {
  const std::string_view kept = Trimmed(text);
  // The view shares text's buffer, so the pointer difference counts the leading blanks: 1 for " a
  // ". For three blanks alone it is 3 and the second part is empty, so nothing is counted twice.
  const std::size_t begin = static_cast<std::size_t>(kept.data() - text.data());
  return EscapedXmlAttributeSize(text.substr(0, begin)) +
         EscapedXmlAttributeSize(text.substr(begin + kept.size()));
}

}  // namespace

std::size_t XmlSizeFloor(ServerConfigFile& file, const XmlConfigChanges& changes) {
  if (!file.HasPlainHostList()) return 0;
  struct Name {
    bool present = false;
    std::size_t smallest = SIZE_MAX;
  };
  // Names compared trimmed, so that names the file would store alike are
  // counted once.
  std::unordered_map<std::string_view, Name> names;
  names.reserve(changes.changes.size());
  for (const Change& change : changes.changes) {
    if (change.kind == Change::Kind::kRemoveHost) {
      // Clears the mark but keeps smallest, so a host added, removed and added again may count
      // with its first size; that can lower the sum, not raise it.
      names[Trimmed(change.hostName)].present = false;
    } else if (change.kind == Change::Kind::kAddOrUpdateHost) {
      const VirtualHost& host = *change.host;
      std::size_t size = host.RenderedSizeIfEnabled() - TrimmedAwaySize(host.HostName()) -
                         TrimmedAwaySize(host.Address());
      // size is unsigned and would wrap if more were taken off than the rendered size contains, so
      // the paths are deducted for SSL hosts only.
      if (host.IsSslEnabled()) {
        size -=
            TrimmedAwaySize(host.CertificatePath()) + TrimmedAwaySize(host.CertificateKeyPath());
      }
      Name& name = names[Trimmed(host.HostName())];
      name.smallest = std::min(name.smallest, size);
      name.present = true;
    }
  }
  std::size_t floor = ServerConfigFile::SmallestXmlSize();
  for (const auto& entry : names) {
    if (entry.second.present) floor += entry.second.smallest;
  }
  return floor;
}

void ReadXmlConfig(ServerConfigFile& file, const char* data, std::size_t length) {
  // Reading ends before the file is touched, so a memory shortage while parsing leaves it
  // unchanged.
  ApplyXmlConfig(file, ParseXmlConfig(data, length));
}

}  // namespace ws::runtime::sysAdmin
