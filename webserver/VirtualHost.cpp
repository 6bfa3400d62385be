#include "webserver/VirtualHost.h"

#include <utility>

#include "ini/IniText.h"
#include "webserver/WebServerErrors.h"
#include "webserver/XmlEscape.h"

namespace ws::runtime::sysAdmin {

namespace ini = zorv::ini;

VirtualHost::VirtualHost(std::string hostName, bool enabled, std::uint16_t port,
                         std::string address)
    : hostName_(std::move(hostName)),
      enabled_(enabled),
      port_(port),
      address_(std::move(address)),
      sslEnabled_(false) {}

VirtualHost::VirtualHost(std::string hostName, bool enabled, std::uint16_t port,
                         std::string address, std::string certificatePath,
                         std::string certificateKeyPath)
    : hostName_(std::move(hostName)),
      enabled_(enabled),
      port_(port),
      address_(std::move(address)),
      sslEnabled_(true),
      certificatePath_(std::move(certificatePath)),
      certificateKeyPath_(std::move(certificateKeyPath)) {}

std::string VirtualHost::RenderXml() const {
  if (!enabled_) return std::string();
  std::string xml;
  xml += "<VirtualHost HostIP=\"";
  xml += EscapeXmlAttribute(address_);
  xml += "\" HostPort=\"";
  xml += std::to_string(port_);
  xml += "\" HostName=\"";
  xml += EscapeXmlAttribute(hostName_);
  xml += "\">\n<SSL Enabled=\"";
  xml += sslEnabled_ ? "true" : "false";
  xml += "\">\n";
  if (sslEnabled_) {
    xml += "<Certificate Path=\"";
    xml += EscapeXmlAttribute(certificatePath_);
    xml += "\"/>\n<CertificateKey Path=\"";
    xml += EscapeXmlAttribute(certificateKeyPath_);
    xml += "\"/>\n";
  }
  xml += "</SSL>\n</VirtualHost>\n";
  return xml;
}

namespace {

std::size_t DecimalDigits(std::uint16_t value) {
  std::size_t digits = 1;
  for (; value >= 10; value = static_cast<std::uint16_t>(value / 10)) ++digits;
  return digits;
}

template <std::size_t N>
constexpr std::size_t Literal(const char (&)[N]) {
  return N - 1;
}

}  // namespace

std::size_t VirtualHost::RenderedSize() const { return enabled_ ? RenderedSizeIfEnabled() : 0; }

std::size_t VirtualHost::RenderedSizeIfEnabled() const {
  std::size_t size = Literal("<VirtualHost HostIP=\"") + EscapedXmlAttributeSize(address_) +
                     Literal("\" HostPort=\"") + DecimalDigits(port_) + Literal("\" HostName=\"") +
                     EscapedXmlAttributeSize(hostName_) + Literal("\">\n<SSL Enabled=\"") +
                     (sslEnabled_ ? Literal("true") : Literal("false")) + Literal("\">\n") +
                     Literal("</SSL>\n</VirtualHost>\n");
  if (sslEnabled_) {
    size += Literal("<Certificate Path=\"") + EscapedXmlAttributeSize(certificatePath_) +
            Literal("\"/>\n<CertificateKey Path=\"") +
            EscapedXmlAttributeSize(certificateKeyPath_) + Literal("\"/>\n");
  }
  return size;
}

bool VirtualHost::HasXmlText() const {
  return IsXmlText(hostName_) && IsXmlText(address_) &&
         (!sslEnabled_ || (IsXmlText(certificatePath_) && IsXmlText(certificateKeyPath_)));
}

void VirtualHost::WriteTo(ini::IniText* document, const std::string& section) const {
  const char* s = section.c_str();
  if (ini::SetText(document, "Hosts", s, hostName_.c_str()) <= 0) {
    ZORV_THROW(MakeUnexpectedError("Could not write new host to host list"));
  }
  if (ini::SetText(document, s, "Address", address_.c_str()) <= 0) {
    ZORV_THROW(MakeUnexpectedError("Could not write address to host section " + section));
  }
  if (ini::SetUnsigned(document, s, "Port", port_) <= 0) {
    ZORV_THROW(MakeUnexpectedError("Could not write port to host section " + section));
  }
  if (ini::SetFlag(document, s, "Enabled", enabled_) <= 0) {
    ZORV_THROW(MakeUnexpectedError("Could not write enabled setting to host section " + section));
  }
  if (ini::SetFlag(document, s, "SSLEnabled", sslEnabled_) <= 0) {
    ZORV_THROW(
        MakeUnexpectedError("Could not write SSL enabled setting to host section " + section));
  }
  if (!sslEnabled_) return;
  if (ini::SetText(document, s, "SSLCertificateFile", certificatePath_.c_str()) <= 0) {
    ZORV_THROW(MakeUnexpectedError("Could not write SSL certificate file path to host section " +
                                   section));
  }
  if (ini::SetText(document, s, "SSLCertificateKeyFile", certificateKeyPath_.c_str()) <= 0) {
    ZORV_THROW(MakeUnexpectedError("Could not write SSL keyfile path to host section " + section));
  }
}

VirtualHost::Builder::Builder(std::string hostName) : hostName_(std::move(hostName)) {}

VirtualHost::Builder& VirtualHost::Builder::SetPort(std::uint16_t port) {
  port_ = port;
  return *this;
}

VirtualHost::Builder& VirtualHost::Builder::SetAddress(std::string address) {
  address_ = std::move(address);
  return *this;
}

VirtualHost::Builder& VirtualHost::Builder::SetSslEnabled(bool enabled) {
  sslEnabled_ = enabled;
  return *this;
}

VirtualHost::Builder& VirtualHost::Builder::SetCertificatePath(std::string path) {
  certificatePath_ = std::move(path);
  return *this;
}

VirtualHost::Builder& VirtualHost::Builder::SetCertificateKeyPath(std::string path) {
  certificateKeyPath_ = std::move(path);
  return *this;
}

VirtualHost VirtualHost::Builder::Build() const& { return Builder(*this).Build(); }

VirtualHost VirtualHost::Builder::Build() && {
  if (sslEnabled_) {
    return VirtualHost(std::move(hostName_), true, port_, std::move(address_),
                       std::move(certificatePath_), std::move(certificateKeyPath_));
  }
  return VirtualHost(std::move(hostName_), true, port_, std::move(address_));
}

}  // namespace ws::runtime::sysAdmin
