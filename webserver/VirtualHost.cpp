/*
 * Turns one host's settings into an XML element or a section of INI items, and assembles hosts
 * from collected fields. XML output takes two passes over a borrowed view: HostXmlSize counts the
 * bytes, then WriteHostXml fills a buffer of that size, so both must cover the same pieces under
 * the same conditions. The enabled flag is tested by the VirtualHost members; the free functions
 * render a disabled host like an enabled one. Builder picks the constructor by its SSL flag.
 */
#include "webserver/VirtualHost.h"

#include <utility>

#include "ini/IniText.h"
#include "webserver/WebServerErrors.h"
#include "zorv/qor/XmlEscape.h"

namespace ws::runtime::sysAdmin {

using zorv::qor::DecimalSize;
using zorv::qor::EscapedXmlAttributeSize;
using zorv::qor::IsXmlText;
using zorv::qor::WriteDecimal;
using zorv::qor::WriteEscapedXmlAttribute;
using zorv::qor::WriteRawText;

namespace ini = zorv::ini;

VirtualHost::VirtualHost(std::string hostName, bool enabled, std::uint16_t port,
                         std::string address)
    : hostName_(std::move(hostName)),
      enabled_(enabled),
      port_(port),
      address_(std::move(address)),
      sslEnabled_(false) {}

// The SSL flag follows from the constructor chosen, not from the paths: this one sets it even when
// both paths are empty.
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

namespace {

// The fixed pieces of the element, in output order. A piece that follows an attribute value begins
// with that value's closing quote, so the markup is balanced only when the pieces are written in
// this sequence.
constexpr std::string_view kHostOpen = "<VirtualHost HostIP=\"";
constexpr std::string_view kHostPort = "\" HostPort=\"";
constexpr std::string_view kHostName = "\" HostName=\"";
constexpr std::string_view kSslOpen = "\">\n<SSL Enabled=\"";
constexpr std::string_view kTrue = "true";
constexpr std::string_view kFalse = "false";
constexpr std::string_view kSslOpenEnd = "\">\n";
constexpr std::string_view kCertificate = "<Certificate Path=\"";
constexpr std::string_view kCertificateKey = "\"/>\n<CertificateKey Path=\"";
constexpr std::string_view kCertificateKeyEnd = "\"/>\n";
constexpr std::string_view kHostClose = "</SSL>\n</VirtualHost>\n";

}  // namespace

std::size_t HostXmlSize(const VirtualHostView& host) {
  std::size_t size = kHostOpen.size() + EscapedXmlAttributeSize(host.address) + kHostPort.size() +
                     DecimalSize(host.port) + kHostName.size() +
                     EscapedXmlAttributeSize(host.hostName) + kSslOpen.size() +
                     (host.sslEnabled ? kTrue.size() : kFalse.size()) + kSslOpenEnd.size() +
                     kHostClose.size();
  if (host.sslEnabled) {
    size += kCertificate.size() + EscapedXmlAttributeSize(host.certificatePath) +
            kCertificateKey.size() + EscapedXmlAttributeSize(host.certificateKeyPath) +
            kCertificateKeyEnd.size();
  }
  return size;
}

// Each call returns the position after its last byte, which is where the next piece starts. No
// length is passed, so out must have room for HostXmlSize(host) bytes, computed from the same
// unchanged view.
char* WriteHostXml(const VirtualHostView& host, char* out) {
  out = WriteRawText(kHostOpen, out);
  out = WriteEscapedXmlAttribute(host.address, out);
  out = WriteRawText(kHostPort, out);
  out = WriteDecimal(host.port, out);
  out = WriteRawText(kHostName, out);
  out = WriteEscapedXmlAttribute(host.hostName, out);
  out = WriteRawText(kSslOpen, out);
  out = WriteRawText(host.sslEnabled ? kTrue : kFalse, out);
  out = WriteRawText(kSslOpenEnd, out);
  // Without SSL the two certificate elements are left out, but the SSL element itself is still
  // written, with Enabled="false".
  if (host.sslEnabled) {
    out = WriteRawText(kCertificate, out);
    out = WriteEscapedXmlAttribute(host.certificatePath, out);
    out = WriteRawText(kCertificateKey, out);
    out = WriteEscapedXmlAttribute(host.certificateKeyPath, out);
    out = WriteRawText(kCertificateKeyEnd, out);
  }
  return WriteRawText(kHostClose, out);
}

// The paths are tested only with SSL enabled, since otherwise they never reach the output.
bool HasXmlText(const VirtualHostView& host) {
  return IsXmlText(host.hostName) && IsXmlText(host.address) &&
         (!host.sslEnabled ||
          (IsXmlText(host.certificatePath) && IsXmlText(host.certificateKeyPath)));
}

VirtualHostView VirtualHost::View() const {
  // The values follow the field order of VirtualHostView. Several neighbours share a type, so
  // swapping the two paths, for example, would still compile.
  return VirtualHostView{hostName_,        enabled_,           port_, address_, sslEnabled_,
                         certificatePath_, certificateKeyPath_};
}

std::string VirtualHost::RenderXml() const {
  if (!enabled_) return std::string();
  const VirtualHostView view = View();
  // The string gets its final length first; the writer then overwrites every null byte in place,
  // so its returned end pointer is not needed.
  std::string xml(HostXmlSize(view), '\0');
  WriteHostXml(view, xml.data());
  return xml;
}

std::size_t VirtualHost::RenderedSize() const { return enabled_ ? RenderedSizeIfEnabled() : 0; }

std::size_t VirtualHost::RenderedSizeIfEnabled() const { return HostXmlSize(View()); }

// The qualification is needed because the member's name hides the free function of the same name.
bool VirtualHost::HasXmlText() const { return sysAdmin::HasXmlText(View()); }

void VirtualHost::WriteTo(ini::IniText* document, const std::string& section) const {
  const char* s = section.c_str();
  // A result of zero or less counts as failure, here and for each item below. The list entry goes
  // in first, so a later failure leaves the host listed with an incomplete section.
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

// Builds from a temporary copy, which selects the && overload below; this builder keeps its texts
// and can build again.
VirtualHost VirtualHost::Builder::Build() const& { return Builder(*this).Build(); }

// The texts are moved out, so set them again before reusing the builder. The host is always
// enabled, as the builder has no setter for that flag.
VirtualHost VirtualHost::Builder::Build() && {
  if (sslEnabled_) {
    return VirtualHost(std::move(hostName_), true, port_, std::move(address_),
                       std::move(certificatePath_), std::move(certificateKeyPath_));
  }
  return VirtualHost(std::move(hostName_), true, port_, std::move(address_));
}

}  // namespace ws::runtime::sysAdmin
