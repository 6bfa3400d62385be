// Applies a posted WebServerConfig XML document to a loaded
// ServerConfigFile: VirtualHost elements add, update or remove hosts, Listen
// elements inside GlobalDirectives set the default listener. Changes go to
// the file's in-memory document only; the caller saves. The document can be
// read into its list of changes first (ParseXmlConfig, no file needed) and
// applied later (ApplyXmlConfig), so that a caller holding a lock on the
// file holds it only while the file is changed. Each call uses only its own
// parser and state, so calls may run in parallel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "webserver/VirtualHost.h"

namespace ws::runtime::sysAdmin {

class ServerConfigFile;

// The changes a document asks for, in document order, and the error that
// ended its reading (null when it was read to its end). Applying them in
// order and then raising the error has the effect of applying each element
// as the parser meets it.
struct XmlConfigChanges {
  struct Change {
    enum class Kind { kRemoveHost, kAddOrUpdateHost, kSetDefaultListener };
    Kind kind;
    std::string hostName;             // kRemoveHost
    std::optional<VirtualHost> host;  // kAddOrUpdateHost
    std::uint16_t port = 0;           // kSetDefaultListener
    bool enabled = false;             // kSetDefaultListener
  };
  std::vector<Change> changes;
  std::exception_ptr error;
};

// Reads the document as ReadXmlConfig describes, without applying anything;
// the errors ReadXmlConfig raises while reading are kept in the result.
// Raises only std::bad_alloc.
XmlConfigChanges ParseXmlConfig(const char* data, std::size_t length);

// Applies the changes to file in order, then raises changes.error if set.
// Errors of ServerConfigFile end the applying at once.
void ApplyXmlConfig(ServerConfigFile& file, const XmlConfigChanges& changes);

// Parses length bytes at data (UTF-8, whatever the document declares) with
// expat and applies each recognised element as it is met:
//  - <Listen> inside <GlobalDirectives>: its text is a port (strict decimal,
//    0-65535, no white space, no sign but an optional '+'), enabled unless Enabled="False"; a port
//    listed again keeps its first state. At </WebServerConfig> the smallest port still listed
//    becomes the default port with its enabled state.
//  - <VirtualHost HostName HostIP HostPort>: added or updated, always
//    enabled, at its end tag; its port leaves the listen-port set. With
//    Remove="True" the host is removed instead (ServerConfigFile::RemoveHost).
//  - <SSL Enabled> inside VirtualHost sets SSL when Enabled is not empty;
//    <Certificate Path> and <CertificateKey Path> inside that SSL element set
//    the paths when Path is not empty.
// Element and attribute names are case-sensitive, "True"/"False" values are
// not; an absent attribute counts as empty text.
// Raises SyntaxError "Configuration document is not well-formed XML: <expat
// message> at line <n>" when expat reports an error, including an empty
// document; the caller must then discard the half-applied document. Errors
// of the conversions (UnableToConvert for a bad port) and of
// ServerConfigFile end the reading at once and propagate unchanged.
// A size that ServerConfigFile::XmlSizeBound of file is sure to reach once
// the changes are applied, found without applying them: the smallest
// document plus, for every host name whose last change adds or updates it,
// the smallest of the elements posted under that name (values trimmed as
// the file stores them). 0 when the file's host list is not plain
// (ServerConfigFile::HasPlainHostList). Lets a caller refuse a document that
// could never fit in time linear in its size. Raises what the host lookups
// of ServerConfigFile raise.
std::size_t XmlSizeFloor(ServerConfigFile& file, const XmlConfigChanges& changes);

// Same as ApplyXmlConfig(file, ParseXmlConfig(data, length)).
void ReadXmlConfig(ServerConfigFile& file, const char* data, std::size_t length);

}  // namespace ws::runtime::sysAdmin
