/*
 * Turns the command line of wshost into a HostOptions, or throws UsageError at the first argument
 * that does not fit. ParseHostOptions walks the arguments once and takes a value either after '='
 * or from the next argument; numbers go through ParseUnsigned and the listening address through
 * ParseListen, which store a result only after their checks pass. Nothing is opened or loaded
 * here: a path is kept as given.
 */
#include "platform/runtime/HostOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace ws::platform::runtime {
namespace {

// Accepts decimal digits only, so a sign, a blank or a unit fails, and writes value only on
// success. max must be at least 9, or max - digit below could wrap. UINT64_MAX has 20 digits, so
// longer text is refused, leading zeros included.
bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + digit > max without computing it, which could overflow. With max 65535,
    // "65536" reaches v = 6553 and digit = 6; (65535 - 6) / 10 is 6552, so it is refused, while a
    // last digit of 5 gives 6553 and passes.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

void ParseListen(const std::string& text, HostOptions& options) {
  std::string address;
  std::string port;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      throw UsageError("--listen: expected [IPv6]:PORT, got '" + text + "'");
    // For "[::1]:80" the bracket closes at index 4: the address is ::1 and the port starts at
    // index 6.
    address = text.substr(1, close - 1);
    port = text.substr(close + 2);
    in6_addr a6;
    if (inet_pton(AF_INET6, address.c_str(), &a6) != 1)
      throw UsageError("--listen: '" + address + "' is not an IPv6 address");
  } else {
    // The last colon splits, so "::1:80" without brackets leaves "::1", which inet_pton refuses as
    // IPv4.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
      throw UsageError("--listen: expected ADDR:PORT, got '" + text + "'");
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
    // inet_pton resolves no names; this is the one name accepted.
    if (address == "localhost") address = "127.0.0.1";
    in_addr a4;
    if (inet_pton(AF_INET, address.c_str(), &a4) != 1)
      throw UsageError("--listen: '" + address + "' is not a numeric IPv4 address");
  }
  std::uint64_t p;
  if (!ParseUnsigned(port, 65535, p)) throw UsageError("--listen: bad port '" + port + "'");
  options.address = address;
  options.port = static_cast<std::uint16_t>(p);
}

}  // namespace

// The defaults are written out in the text, so a default changed elsewhere has to be changed here
// too.
std::string Usage() {
  return "usage: wshost [options]\n"
         "  --listen ADDR:PORT      where to listen (default 127.0.0.1:8080; port 0: any)\n"
         "  --sysroot DIR           system root (sets ZORVSYSROOT)\n"
         "  --service NAME=PATH     mount the plug-in PATH at /NAME/ (repeatable;\n"
         "                          default SysAdmin=<dir of wshost>/../lib/libws_sysadmin.so)\n"
         "  --threads N             request threads (default 4)\n"
         "  --allow-anonymous       let requests without credentials reach the plug-ins\n"
         "  --max-body BYTES        larger request bodies get 413 (default 33554432)\n"
         "  --port-file FILE        write the bound port to FILE once listening\n"
         "  --auth-cache-seconds N  remember a verified user and password for N seconds\n"
         "                          (default 60; 0: check every request in full); a change\n"
         "                          of the user table forgets them at once\n"
         "  --help                  this text\n";
}

// A repeated option overrides its earlier value, except --service, which adds a mount. --help does
// not end the walk, so a bad argument after it still throws.
HostOptions ParseHostOptions(int argc, const char* const* argv,
                             const std::string& defaultPluginPath) {
  HostOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      // Only the first '=' splits: "--service=B=/b.so" becomes --service with the value B=/b.so.
      std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.erase(eq);
      }
    }
    // Advances i when the value is the next argument, so a branch must call it exactly once. That
    // argument is taken even if it starts with "--".
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    // Without this call a flag written as --allow-anonymous=no would be accepted and turned on.
    auto noValue = [&]() {
      if (inlineValue) throw UsageError(arg + " takes no value");
    };

    if (arg == "--listen") {
      ParseListen(value(), options);
    } else if (arg == "--sysroot") {
      std::string dir = value();
      if (dir.empty()) throw UsageError("--sysroot needs a directory");
      options.sysroot = dir;
    } else if (arg == "--service") {
      std::string mountText = value();
      std::size_t eq = mountText.find('=');
      if (eq == std::string::npos || eq == 0 || eq + 1 == mountText.size())
        throw UsageError("--service: expected NAME=PATH, got '" + mountText + "'");
      ServiceMount mount{mountText.substr(0, eq), mountText.substr(eq + 1)};
      if (mount.name.find('/') != std::string::npos)
        throw UsageError("--service: a service name cannot contain '/'");
      for (const ServiceMount& m : options.services) {
        if (m.name == mount.name) throw UsageError("--service: " + mount.name + " given twice");
      }
      options.services.push_back(mount);
    } else if (arg == "--threads") {
      std::string text = value();
      std::uint64_t n;
      if (!ParseUnsigned(text, 256, n) || n == 0)
        throw UsageError("--threads: expected 1 to 256, got '" + text + "'");
      options.threads = static_cast<unsigned>(n);
    } else if (arg == "--allow-anonymous") {
      noValue();
      options.allowAnonymous = true;
    } else if (arg == "--max-body") {
      std::string text = value();
      if (!ParseUnsigned(text, UINT64_MAX, options.maxBody))
        throw UsageError("--max-body: expected a byte count, got '" + text + "'");
    } else if (arg == "--port-file") {
      std::string file = value();
      if (file.empty()) throw UsageError("--port-file needs a file name");
      options.portFile = file;
    } else if (arg == "--auth-cache-seconds") {
      std::string text = value();
      std::uint64_t n;
      if (!ParseUnsigned(text, 86400, n))
        throw UsageError("--auth-cache-seconds: expected 0 to 86400, got '" + text + "'");
      options.authCacheSeconds = static_cast<unsigned>(n);
    } else if (arg == "--help" || arg == "-h") {
      noValue();
      options.help = true;
    } else {
      // Shows argv[i] rather than arg, which has lost any "=value" part.
      throw UsageError("unknown argument '" + std::string(argv[i]) + "'");
    }
  }
  if (options.services.empty()) options.services.push_back({"SysAdmin", defaultPluginPath});
  return options;
}

}  // namespace ws::platform::runtime
