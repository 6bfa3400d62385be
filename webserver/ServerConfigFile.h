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

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // Loads the document from text, as the file at path would hold it (Save
  // writes to path). Raises as the constructor above; FileReadFailed for a
  // text in an unsupported encoding.
  ServerConfigFile(const std::string& path, const std::string& text);
  ServerConfigFile(const ServerConfigFile&) = delete;
  ServerConfigFile& operator=(const ServerConfigFile&) = delete;
  virtual ~ServerConfigFile();

  // Replaces the file by the document (temporary file, sync, rename; the old
  // file's mode and owner are kept). Raises UnexpectedError "Could not set
  // IniText write options" or FileWriteFailed; the old file stays on failure.
  void Save();

  // The bytes Save would write now. Raises UnexpectedError as Save,
  // FileWriteFailed when the document cannot be written out, std::bad_alloc.
  std::string Text();

  // Replaces the file at path by exactly bytes, the way Save replaces it.
  // Raises FileWriteFailed; the old file stays on failure.
  static void SaveBytes(const std::string& path, const std::string& bytes);

  // [Default] Enabled. Raises SyntaxError "Could not read enabled setting for
  // default host" when it is missing or not True/False.
  bool IsDefaultEnabled();
  // Raise UnexpectedError "Could not write enabled setting to default host
  // section" / "Could not write port to default host section".
  void SetDefaultEnabled(bool enabled);
  void SetDefaultPort(std::uint16_t port);

  // The section whose [Hosts] entry has exactly this host name (bytewise;
  // the first such entry), or "" when none has. The entries are indexed by
  // host name at the first lookup and the index is kept up to date by
  // AddOrUpdateHost and RemoveHost, so a lookup costs O(1) on average. Raises SyntaxError "No hosts
  // defined in configuration file" when [Hosts] is missing or empty, SyntaxError "Could not get
  // name of host section <entry>" for an unreadable entry.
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
  // Raises SyntaxError "Host section S holds text that XML cannot carry"
  // for an enabled host whose host name, address or (with SSL) certificate
  // paths are not IsXmlText (control characters, invalid UTF-8), so the
  // document is always well-formed.
  std::string RenderXml();

  // The same document written straight into buffer: returns its size, and
  // writes it (no terminator) only when that size is at most capacity;
  // otherwise the buffer stays untouched. Raises what RenderXml raises, and
  // std::bad_alloc; nothing is written when it raises.
  std::size_t RenderXml(char* buffer, std::size_t capacity);

  // The size of RenderXml() of the document as it is now, without building
  // it (the same checks run and raise the same errors), plus what the
  // document holds that RenderXml leaves out but a client wrote: enabled
  // hosts whose names equal an earlier one but for letter case, and hosts
  // AddOrUpdateHost wrote into section Default on this object. The stored
  // hosts a client can reach therefore never exceed this size.
  std::size_t XmlSizeBound();

  // Whether the host list is plain: not empty, no two entry names equal but for letter
  // case and no entry named "Hosts" (removing that host would remove the
  // whole list). Only then does a host written under one name stay until
  // that name is removed (see XmlSizeFloor).
  bool HasPlainHostList();

  // The size of the shortest document RenderXml can give (no hosts, listener
  // port of one digit, enabled).
  static std::size_t SmallestXmlSize();

  // The loaded document, owned by this object; for writing a VirtualHost into
  // it directly (VirtualHost::WriteTo). Forgets the host index, as the
  // caller may change the host list.
  zorv::ini::IniText* Document();

 private:
  struct HostIndex;
  class Rendering;
  // The INI engine's write flags of Save: via a unique temporary file,
  // " = " separators, fsync.
  static constexpr unsigned kWriteFlags = 46;
  void SetWriteOptions();
  HostIndex& Index();
  void Collect(Rendering& rendering);

  std::string path_;
  zorv::ini::IniText* document_;
  std::unique_ptr<HostIndex> hostIndex_;
  std::size_t defaultSectionWrites_ = 0;
};

}  // namespace ws::runtime::sysAdmin
