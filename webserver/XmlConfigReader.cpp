#include "webserver/XmlConfigReader.h"

#include <expat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "webserver/ServerConfigFile.h"
#include "webserver/VirtualHost.h"
#include "webserver/WebServerErrors.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/osdep/StringToInteger.h"

namespace ws::runtime::sysAdmin {

namespace {

using zorv::qor::EqualsNoCase;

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
  return zorv::qor::osdep::StringToInteger<std::uint16_t>(zorv::qor::NarrowString(text.c_str()), 10);
}

struct ParserDeleter {
  void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

class Reader {
 public:
  Reader(ServerConfigFile& file) : file_(file) {}

  void Run(const char* data, std::size_t length) {
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreate("UTF-8"));
    if (!parser) ZORV_THROW(MakeUnexpectedError("Could not create XML parser"));
    parser_ = parser.get();
    XML_SetUserData(parser_, this);
    XML_SetElementHandler(parser_, &Reader::OnStart, &Reader::OnEnd);
    XML_SetCharacterDataHandler(parser_, &Reader::OnText);

    // expat takes an int length; larger bodies are fed in pieces.
    XML_Status status = XML_STATUS_OK;
    std::size_t offset = 0;
    do {
      const std::size_t piece = std::min<std::size_t>(length - offset, 1 << 30);
      const bool last = offset + piece == length;
      status = XML_Parse(parser_, data + offset, static_cast<int>(piece), last ? XML_TRUE : XML_FALSE);
      offset += piece;
    } while (status == XML_STATUS_OK && offset < length);

    if (error_) std::rethrow_exception(error_);
    if (status != XML_STATUS_OK) {
      const std::string message = std::string("Configuration document is not well-formed XML: ") +
                                  XML_ErrorString(XML_GetErrorCode(parser_)) + " at line " +
                                  std::to_string(XML_GetCurrentLineNumber(parser_));
      ZORV_THROW(MakeSyntaxError(message));
    }
  }

 private:
  // expat calls back through C; an exception must not cross it, so it is
  // kept here, the parser stopped, and the exception raised after XML_Parse.
  template <typename Step>
  static void Guarded(void* userData, Step step) {
    auto* self = static_cast<Reader*>(userData);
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
    Guarded(userData, [&](Reader& r) { r.Text(std::string(text, static_cast<std::size_t>(length))); });
  }

  void Start(const char* name, const XML_Char** attributes) {
    if (std::strcmp(name, "GlobalDirectives") == 0) {
      inGlobalDirectives_ = true;
    } else if (std::strcmp(name, "Listen") == 0) {
      if (!inGlobalDirectives_) return;
      inListen_ = true;
      listenEnabled_ = !EqualsNoCase(Attribute(attributes, "Enabled"), "False");
    } else if (std::strcmp(name, "VirtualHost") == 0) {
      inVirtualHost_ = true;
      const std::string hostName = Attribute(attributes, "HostName");
      if (EqualsNoCase(Attribute(attributes, "Remove"), "True")) {
        file_.RemoveHost(hostName);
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
      const std::string path = Attribute(attributes, "Path");
      if (path.empty()) return;
      if (name[11] == '\0') {
        host_->SetCertificatePath(path);
      } else {
        host_->SetCertificateKeyPath(path);
      }
    }
  }

  void End(const char* name) {
    if (std::strcmp(name, "VirtualHost") == 0) {
      if (host_) {
        const VirtualHost host = host_->Build();
        host_.reset();
        file_.AddOrUpdateHost(host.HostName(), host);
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
      file_.SetDefaultPort(first->first);
      file_.SetDefaultEnabled(first->second);
    }
  }

  void Text(const std::string& text) {
    if (!inListen_) return;
    listenPorts_.emplace(ParsePort(text), listenEnabled_);
  }

  ServerConfigFile& file_;
  XML_Parser parser_ = nullptr;
  std::exception_ptr error_;
  bool inGlobalDirectives_ = false;
  bool inListen_ = false;
  bool inVirtualHost_ = false;
  bool inSsl_ = false;
  bool listenEnabled_ = false;
  std::optional<VirtualHost::Builder> host_;
  std::map<std::uint16_t, bool> listenPorts_;
};

}  // namespace

void ReadXmlConfig(ServerConfigFile& file, const char* data, std::size_t length) {
  Reader reader(file);
  reader.Run(data, length);
}

}  // namespace ws::runtime::sysAdmin
