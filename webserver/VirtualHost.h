// VirtualHost: one listener of a web server besides the default one, carried
// between the INI file, posted WebServerConfig XML and the XML sent to
// clients; VirtualHost::Builder assembles one while a document is read.
// Both are plain values owned by their holder; an object may be used by one
// thread at a time, copies are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorv::ini {
struct IniText;
}  // namespace zorv::ini

namespace ws::runtime::sysAdmin {

// A host's values as the <VirtualHost> element shows them, borrowed from
// their owner (a VirtualHost, or texts read from a configuration file);
// valid while those texts are. The paths are only shown with SSL enabled.
struct VirtualHostView {
  std::string_view hostName;
  bool enabled = false;
  std::uint16_t port = 0;
  std::string_view address;
  bool sslEnabled = false;
  std::string_view certificatePath;
  std::string_view certificateKeyPath;
};

// The size of the host's element as if it were enabled (VirtualHost::
// RenderedSizeIfEnabled), and its writer: exactly that many bytes at out, no
// terminator; returns the end of what it wrote. The text is the one
// VirtualHost::RenderXml describes.
std::size_t HostXmlSize(const VirtualHostView& host);
char* WriteHostXml(const VirtualHostView& host, char* out);

// Whether every text the element shows is IsXmlText (VirtualHost::HasXmlText).
bool HasXmlText(const VirtualHostView& host);

class VirtualHost {
 public:
  // A host without SSL: both certificate paths empty.
  VirtualHost(std::string hostName, bool enabled, std::uint16_t port, std::string address);
  // A host with SSL enabled and the two certificate paths.
  VirtualHost(std::string hostName, bool enabled, std::uint16_t port, std::string address,
              std::string certificatePath, std::string certificateKeyPath);
  VirtualHost(const VirtualHost&) = default;
  VirtualHost& operator=(const VirtualHost&) = default;
  VirtualHost(VirtualHost&&) = default;
  VirtualHost& operator=(VirtualHost&&) = default;
  virtual ~VirtualHost() = default;

  const std::string& HostName() const { return hostName_; }
  bool IsEnabled() const { return enabled_; }
  std::uint16_t Port() const { return port_; }
  const std::string& Address() const { return address_; }
  bool IsSslEnabled() const { return sslEnabled_; }
  const std::string& CertificatePath() const { return certificatePath_; }
  const std::string& CertificateKeyPath() const { return certificateKeyPath_; }
  // The host's values, borrowing this object's texts.
  VirtualHostView View() const;

  // The host's <VirtualHost> element with its <SSL> child, one element per
  // line, every line ending in LF; empty for a disabled host. Attribute
  // values are XML-escaped (EscapeXmlAttribute); the element is well-formed
  // when HasXmlText() holds. Never fails except by std::bad_alloc.
  std::string RenderXml() const;
  // RenderXml().size() of the host as it is, or as if it were enabled;
  // computed without building the text.
  std::size_t RenderedSize() const;
  std::size_t RenderedSizeIfEnabled() const;
  // Whether every text RenderXml writes (host name, address and, with SSL,
  // both paths) is text an XML document can carry (IsXmlText).
  bool HasXmlText() const;

  // Writes the host into section `section` of `document`, and its entry
  // section = host name into section "Hosts": Address, Port, Enabled,
  // SSLEnabled and, only with SSL enabled, SSLCertificateFile and
  // SSLCertificateKeyFile. With SSL disabled, certificate items already in
  // the section stay untouched. Items written before a failure remain in the
  // document. Raises UnexpectedError naming the item that could not be
  // written ("Could not write new host to host list", "Could not write port
  // to host section <section>", ...).
  void WriteTo(zorv::ini::IniText* document, const std::string& section) const;

  class Builder;

 private:
  std::string hostName_;
  bool enabled_;
  std::uint16_t port_;
  std::string address_;
  bool sslEnabled_;
  std::string certificatePath_;
  std::string certificateKeyPath_;
};

// Collects a host's fields; starts with port 0, empty address, SSL disabled
// and empty paths. Each setter overwrites its field.
class VirtualHost::Builder {
 public:
  explicit Builder(std::string hostName);
  Builder(const Builder&) = default;
  Builder& operator=(const Builder&) = default;
  Builder(Builder&&) = default;
  Builder& operator=(Builder&&) = default;
  virtual ~Builder() = default;

  Builder& SetPort(std::uint16_t port);
  Builder& SetAddress(std::string address);
  Builder& SetSslEnabled(bool enabled);
  Builder& SetCertificatePath(std::string path);
  Builder& SetCertificateKeyPath(std::string path);

  const std::string& HostName() const { return hostName_; }

  // An enabled host with the collected fields; with SSL disabled the paths
  // collected so far are dropped and the host carries empty paths.
  VirtualHost Build() const&;
  // The same, taking the collected texts along.
  VirtualHost Build() &&;

 private:
  std::string hostName_;
  std::uint16_t port_ = 0;
  std::string address_;
  bool sslEnabled_ = false;
  std::string certificatePath_;
  std::string certificateKeyPath_;
};

}  // namespace ws::runtime::sysAdmin
