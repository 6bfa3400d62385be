// The command line of wshost. Parsing only; nothing is opened or checked on
// disk here. Safe from several threads (no state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/runtime/PlatformError.h"

namespace ws::platform::runtime {

// A bad command line; what() is the message for the user.
class UsageError : public PlatformError {
 public:
  using PlatformError::PlatformError;
};

// The memory libmicrohttpd gives each connection for the request head, the
// reply's head and the buffering of bodies, and the step its read buffer
// grows by. The head a request may have follows from it (kMaxHeadBytes).
constexpr std::size_t kConnectionMemory = 6144;
constexpr std::size_t kConnectionMemoryIncrement = 1024;

struct ServiceMount {
  std::string name;  // the first path segment, "SysAdmin" for /SysAdmin/...
  std::string path;  // the plug-in's shared library
};

struct HostOptions {
  std::string address = "127.0.0.1";  // numeric IPv4 or IPv6 address
  std::uint16_t port = 8080;          // 0: any free port
  std::optional<std::string> sysroot;
  std::vector<ServiceMount> services;  // never empty after parsing
  unsigned threads = 4;
  bool allowAnonymous = false;
  std::uint64_t maxBody = 33554432;
  std::optional<std::string> portFile;
  unsigned maxConnections = 1024;           // open connections in all
  unsigned maxConnectionsPerAddress = 32;   // open connections from one client address
  unsigned headerTimeoutSeconds = 10;       // time for a request's head
  unsigned bodyTimeoutSeconds = 60;         // time for a request's body
  std::uint64_t bodyMinRate = 1024;         // bytes a second a body keeps up; 0: no minimum
  std::uint64_t maxBodyTotal = 268435456;   // request bodies held at once
  std::vector<std::string> allowedOrigins;  // "scheme://host[:port]", as given
  std::vector<std::string> allowedHosts;    // Host header names besides the address, as given
  std::optional<std::string> tlsCert;       // PEM files; both or neither
  std::optional<std::string> tlsKey;
  bool allowPlainHttp = false;     // plain HTTP on an address other than loopback
  std::string consoleDir;          // the console's static files; empty: none served
  unsigned authCacheSeconds = 60;  // how long a verified password is remembered; 0: never
  bool help = false;               // --help: print Usage() and exit
};

// True for 127.0.0.0/8, ::1 and IPv4-mapped loopback addresses (numeric
// text as HostOptions::address holds it).
bool IsLoopbackAddress(const std::string& address);

// The usage text (several lines, ending in a line end).
std::string Usage();

// Parses argv[1..argc). Options take their value as the next argument or
// after "=" (--threads=8). --listen takes ADDR:PORT with a numeric IPv4
// address, "localhost", or an IPv6 address in brackets ([::1]:8080); PORT is
// 0 to 65535. --service NAME=PATH may be given several times (NAME non-empty,
// without '/', each NAME once); without any, SysAdmin is mounted from
// defaultPluginPath. --threads is 1 to 256; --max-body and --max-body-total
// decimal byte counts; --max-connections 1 to 1048576,
// --max-connections-per-address 1 to 1048576; --header-timeout 1
// to 3600 seconds; --body-timeout 1 to 3600 seconds; --body-min-rate 0 to
// 1073741824 bytes a second; --auth-cache-seconds 0 to 86400; --allow-origin
// (repeatable) an http or https origin without path; --allow-host (repeatable) a host name or
// an IP address without port; --tls-cert and --tls-key only together; an
// address other than loopback only with TLS or --allow-plain-http (unless --help is given). Throws
// UsageError for an unknown option, a missing or malformed value or a stray argument.
// --console DIR replaces defaultConsoleDir; --no-console serves none.
HostOptions ParseHostOptions(int argc, const char* const* argv,
                             const std::string& defaultPluginPath,
                             const std::string& defaultConsoleDir = "");

}  // namespace ws::platform::runtime
