// ServerConfigFile: one web server's INI configuration file (default
// listener, host list, one section per virtual host), loaded for one request,
// queried or changed in memory, rendered as WebServerConfig XML and saved.
// Owns its IniText document. Not thread-safe: one thread per object; two
// objects on the same path are independent copies (callers that load, change
// and save must serialise themselves, see WebServerConfiguration).
//
// File layout: [Default] Enabled, Port; [Hosts] <section> = "<host name>";
// [<section>] Enabled, Port, Address, SSLEnabled, SSLCertificateFile,
// SSLCertificateKeyFile. Names match case-insensitively. Nothing has a
// default value: a missing item needed by a query raises SyntaxError.
#pragma once

#include <cstdint>
#include <string>

#include "webserver/VirtualHost.h"

namespace zorv::ini {
struct IniText;
}  // namespace zorv::ini

namespace ws::runtime::sysAdmin {

class ServerConfigFile {
 public:
  // Loads the file at path (quotes around values stripped).
  // Raises UnexpectedError "Could not initialize IniText" when no document
  // can be created, FileReadFailed when the file is missing, unreadable or
  // not in a supported encoding.
  explicit ServerConfigFile(const std::string& path);
  ServerConfigFile(const ServerConfigFile&) = delete;
  ServerConfigFile& operator=(const ServerConfigFile&) = delete;
  virtual ~ServerConfigFile();

  // Replaces the file by the document (temporary file, sync, rename; the old
  // file's mode and owner are kept). Raises UnexpectedError "Could not set
  // IniText write options" or FileWriteFailed; the old file stays on failure.
  void Save();

  // [Default] Enabled. Raises SyntaxError "Could not read enabled setting for
  // default host" when it is missing or not True/False.
  bool IsDefaultEnabled();
  // Raise UnexpectedError "Could not write enabled setting to default host
  // section" / "Could not write port to default host section".
  void SetDefaultEnabled(bool enabled);
  void SetDefaultPort(std::uint16_t port);

  // The section whose [Hosts] entry has exactly this host name (bytewise),
  // or "" when none has. Raises SyntaxError "No hosts defined in
  // configuration file" when [Hosts] is missing or empty, SyntaxError "Could
  // not get name of host section <entry>" for an unreadable entry.
  std::string FindHostSection(const std::string& hostName);

  // Writes host into the section found for hostName, or into a new section
  // named by NewHostSectionName(). Raises what FindHostSection and
  // VirtualHost::WriteTo raise.
  void AddOrUpdateHost(const std::string& hostName, const VirtualHost& host);

  // Removes the host's entry and section; for the entry "Default" nothing
  // happens, for "DefaultSSL" the section is only disabled (UnexpectedError
  // "Could not write enabled setting to default host" on failure). An
  // unknown name changes nothing. Raises what FindHostSection raises.
  void RemoveHost(const std::string& hostName);

  // The WebServerConfig XML document: listener, then every enabled host in
  // case-insensitive host-name order (the first entry of a name wins; the
  // entry named exactly "Default" is skipped). All items are checked before
  // any text is produced; the first failure raises SyntaxError with one of:
  //   "Could not get port for default host section" (no Default Port),
  //   "Invalid port specified for default host" (not a number or > 65535),
  //   "Could not read enabled setting for default host",
  //   "No hosts defined in configuration file",
  // and, with the host's section name S appended:
  //   "Could not get name of host section ", "Could not read enabled setting
  //   for host section ", "Could not read port for host section ", "Invalid
  //   port for host section ", "Could not read address for host section ",
  //   "Could not read SSL enabled setting for host section ", and with SSL
  //   enabled "Could not read SSL certificate file path for host section ",
  //   "Could not read SSL keyfile path for host section ".
  std::string RenderXml();

  // The loaded document, owned by this object; for writing a VirtualHost into
  // it directly (VirtualHost::WriteTo).
  zorv::ini::IniText* Document() { return document_; }

 private:
  std::string path_;
  zorv::ini::IniText* document_;
};

}  // namespace ws::runtime::sysAdmin
