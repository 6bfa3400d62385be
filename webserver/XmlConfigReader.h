// Applies a posted WebServerConfig XML document to a loaded
// ServerConfigFile: VirtualHost elements add, update or remove hosts, Listen
// elements inside GlobalDirectives set the default listener. Changes go to
// the file's in-memory document only; the caller saves. One call per
// document; uses only its own parser and state, so calls on different files
// may run in parallel.
#pragma once

#include <cstddef>

namespace ws::runtime::sysAdmin {

class ServerConfigFile;

// Parses length bytes at data (UTF-8, whatever the document declares) with
// expat and applies each recognised element as it is met:
//  - <Listen> inside <GlobalDirectives>: its text is a port (strict decimal,
//    0-65535, no white space, no sign but an optional '+'), enabled unless Enabled="False"; a port listed
//    again keeps its first state. At </WebServerConfig> the smallest port
//    still listed becomes the default port with its enabled state.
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
void ReadXmlConfig(ServerConfigFile& file, const char* data, std::size_t length);

}  // namespace ws::runtime::sysAdmin
