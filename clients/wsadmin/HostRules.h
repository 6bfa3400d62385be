// The rules a virtual host and a default listener must keep before wsadmin
// sends them, on every path that builds or posts one (vhost, listener,
// config set, merge and diff); the Ansible modules meet them through
// wsadmin. The cases in clients/host-rules/cases.json state the same rules
// for every client and are checked against these functions by a test. Pure
// functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "clients/wsadmin/ConfigDocument.h"

namespace wsadmin {

// Each returns the empty string for an acceptable value, else the reason as
// a sentence fragment naming the value ("address \"999.1.1.1\" is ...").
//
// An address is an IPv4 literal in dotted-quad form (each part 0-255), an
// IPv6 literal (without brackets), "*", or a host name after RFC 1123: labels
// of letters, digits and hyphens, 1 to 63 bytes each, neither starting nor
// ending with a hyphen, 253 bytes at most, separated by single dots and with
// a last label that is not all digits (such a name would be read as a
// broken IPv4 literal).
std::string HostAddressProblem(const std::string& address);
// A host name is 1 to 255 bytes without white space, control characters or
// one of " & < > (the controller writes names into its XML unescaped).
std::string HostNameProblem(const std::string& name);
// A certificate or key path is absolute, at most 4095 bytes, without control
// characters or " & < >. what is "certificate path" or "key path".
std::string HostPathProblem(const std::string& what, const std::string& path);
// A port is 1 to 65535.
std::string PortProblem(std::int64_t port);

// Raises ConfigError with the first problem of the host: its name, address
// and port as above, and with SSL on both paths present and acceptable.
void CheckHost(const VirtualHostEntry& host);

// Raises ConfigError when host's port is the listener's of doc or that of a
// host of doc with another name.
void CheckPortFree(const ConfigDocument& doc, const VirtualHostEntry& host);

// Checks what posting `posted` onto `current` asks for: each posted host
// (removals aside) by CheckHost and against the ports of the configuration
// that results, and a posted listener's port against that configuration's
// hosts. Hosts the post leaves alone are not judged. Raises ConfigError.
void CheckPosted(const ConfigDocument& current, const ConfigDocument& posted);

// Checks a whole configuration as `config set` makes it: every host by
// CheckHost and CheckPortFree, and the listener's port. Raises ConfigError.
void CheckConfiguration(const ConfigDocument& doc);

}  // namespace wsadmin
