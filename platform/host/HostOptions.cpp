/*
 * Turns the argument list into a HostOptions in one pass from left to right and throws UsageError
 * at the first argument it cannot accept. Numbers go through ParseUnsigned, directly or by way of
 * ParseCount, while listening addresses and origins have parsers of their own. Rules that tie
 * several options together are checked after the pass, so they hold whatever order the options
 * came in. When an option with a single value is repeated, the later one wins; services, origins
 * and hosts accumulate.
 */
#include "platform/host/HostOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/RequestScreen.h"
#include "platform/host/StreamScreen.h"

namespace ws::platform::runtime {
namespace {

// Takes decimal digits only: a sign, a space or a unit suffix makes it fail. value is written only
// on success, so a caller may pass an uninitialised variable but must not read it after false. max
// has to be at least 9, because max - digit below is unsigned and would wrap; the smallest limit
// passed in this code is 256.
bool ParseUnsigned(const std::string& text, std::uint64_t max, std::uint64_t& value) {
  // 20 digits are the length of the largest 64-bit number, 18446744073709551615. Leading zeros
  // count towards that length.
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests v * 10 + digit <= max without computing it, so nothing can overflow. With max 65535
    // and v 6553, the digit 5 gives (65530) / 10 = 6553 and passes, while the digit 6 gives 65529
    // / 10 = 6552 and is refused.
    if (v > (max - digit) / 10) return false;
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

// Splits address and port and stores both only after each has been checked, so options stays
// unchanged when it throws.
void ParseListen(const std::string& text, HostOptions& options) {
  std::string address;
  std::string port;
  // An IPv6 address contains colons itself, so brackets mark where it ends.
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    // The length test has to precede text[close + 1], since "[::1]" ends right at the bracket.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      ZORV_THROW(UsageError("--listen: expected [IPv6]:PORT, got '" + text + "'"));
    address = text.substr(1, close - 1);
    // Skips "]:". For "[::1]:8080", close is 4 and the port starts at index 6.
    port = text.substr(close + 2);
    in6_addr a6;
    // The binary form is thrown away: inet_pton serves only as a check, and the text is what gets
    // stored. It resolves no names, so parsing does no DNS lookup.
    if (inet_pton(AF_INET6, address.c_str(), &a6) != 1)
      ZORV_THROW(UsageError("--listen: '" + address + "' is not an IPv6 address"));
  } else {
    // Splitting at the last colon means that an IPv6 address without brackets, such as "::1:80",
    // yields "::1" here and then fails the IPv4 check.
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
      ZORV_THROW(UsageError("--listen: expected ADDR:PORT, got '" + text + "'"));
    address = text.substr(0, colon);
    port = text.substr(colon + 1);
    // inet_pton takes numeric text only, so this one name is replaced before the check.
    if (address == "localhost") address = "127.0.0.1";
    in_addr a4;
    if (inet_pton(AF_INET, address.c_str(), &a4) != 1)
      ZORV_THROW(UsageError("--listen: '" + address + "' is not a numeric IPv4 address"));
  }
  std::uint64_t p;
  if (!ParseUnsigned(port, 65535, p)) ZORV_THROW(UsageError("--listen: bad port '" + port + "'"));
  options.address = address;
  options.port = static_cast<std::uint16_t>(p);
}

// Adds a lower bound and one uniform message to ParseUnsigned. Callers that cast the result to
// unsigned rely on max being small enough for that type.
std::uint64_t ParseCount(const std::string& option, const std::string& text, std::uint64_t min,
                         std::uint64_t max) {
  std::uint64_t n = 0;
  if (!ParseUnsigned(text, max, n) || n < min) {
    ZORV_THROW(UsageError(option + ": expected " + std::to_string(min) + " to " +
                          std::to_string(max) + ", got '" + text + "'"));
  }
  return n;
}

// scheme "://" host [":" port], lower-case scheme http or https, nothing after.
void CheckOrigin(const std::string& origin) {
  std::size_t sep = origin.find("://");
  // Without "://" both parts stay empty, which fails the test below, so a bare "evil.example"
  // needs no branch of its own.
  std::string scheme = sep == std::string::npos ? "" : origin.substr(0, sep);
  std::string rest = sep == std::string::npos ? "" : origin.substr(sep + 3);
  bool ok = (scheme == "http" || scheme == "https") && !rest.empty();
  for (char c : rest) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    ok = ok && allowed;
  }
  if (!ok)
    ZORV_THROW(UsageError("--allow-origin: expected http(s)://HOST[:PORT], got '" + origin + "'"));
}

}  // namespace

bool IsLoopbackAddress(const std::string& address) {
  in_addr a4;
  if (inet_pton(AF_INET, address.c_str(), &a4) == 1) {
    return (ntohl(a4.s_addr) >> 24) == 127;
  }
  in6_addr a6;
  // Text that is neither an IPv4 nor an IPv6 address, a host name for instance, counts as not
  // loopback.
  if (inet_pton(AF_INET6, address.c_str(), &a6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&a6)) return true;
  // A mapped address ::ffff:a.b.c.d carries the IPv4 address in bytes 12 to 15, so byte 12 is its
  // first octet. IN6_IS_ADDR_LOOPBACK matches ::1 alone and would miss ::ffff:127.0.0.2.
  return IN6_IS_ADDR_V4MAPPED(&a6) && a6.s6_addr[12] == 127;
}

// The defaults in this text are written out by hand and have to be kept in step with the initial
// values in HostOptions. Only the limits on the request head are taken from the constants that
// define them.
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
         "  --max-connections N     open connections in all (default 1024; the limit\n"
         "                          on open files is raised to fit)\n"
         "  --max-connections-per-address N\n"
         "                          open connections from one client address (default 32)\n"
         "  --header-timeout SECONDS\n"
         "                          time allowed for a request's head, however slowly it\n"
         "                          trickles (default 10)\n"
         "  --body-timeout SECONDS  time allowed for a request's body once its head is\n"
         "                          complete, however slowly it trickles (default 60)\n"
         "  --body-min-rate BYTES   after the first 5 s of a body, bytes a second it must\n"
         "                          keep up on average (default 1024; 0: no minimum)\n"
         "  --max-body-total BYTES  request bodies held at once; a request that would\n"
         "                          pass it gets 503 (default 268435456)\n"
         "  --auth-cache-seconds N  remember a verified user and password for N seconds\n"
         "                          (default 60; 0: check every request in full); a change\n"
         "                          of the user table forgets them at once\n"
         "  --allow-origin ORIGIN   a browser origin other than the host's own that may\n"
         "                          send requests, e.g. https://console.example:8443\n"
         "                          (repeatable; default none)\n"
         "  --allow-host NAME       a name the Host header may give besides the listening\n"
         "                          address (and localhost on loopback), e.g. the name\n"
         "                          the controller has in DNS; others get 421 (repeatable;\n"
         "                          default none)\n"
         "  --tls-cert FILE         serve HTTPS (TLS 1.2 and later) with this PEM\n"
         "  --tls-key FILE          certificate and key; without them only loopback\n"
         "                          addresses may be used\n"
         "  --allow-plain-http      allow plain HTTP on an address other than loopback\n"
         "  --console DIR           serve the browser console from DIR at / (default\n"
         "                          <dir of wshost>/../share/sysadmin/console)\n"
         "  --no-console            serve no console\n"
         "  --help                  this text\n"
         "A request head has at most " +
         std::to_string(StreamScreen::kMaxHeadBytes) + " bytes and " +
         std::to_string(StreamScreen::kMaxHeadLines) + " header lines (431 past them).\n";
}

HostOptions ParseHostOptions(int argc, const char* const* argv,
                             const std::string& defaultPluginPath,
                             const std::string& defaultConsoleDir) {
  HostOptions options;
  // Set before the loop so that --console and --no-console can replace it; the later of the two
  // decides.
  options.consoleDir = defaultConsoleDir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::optional<std::string> inlineValue;
    if (arg.rfind("--", 0) == 0) {
      // Only the first '=' splits, so "--service=B=/b.so" becomes the option "--service" with the
      // value "B=/b.so".
      std::size_t eq = arg.find('=');
      if (eq != std::string::npos) {
        inlineValue = arg.substr(eq + 1);
        arg.erase(eq);
      }
    }
    // Call this at most once per option: without an inline value it advances i, and a second call
    // would swallow the following argument. The next argument is taken as it stands, even if it
    // begins with "--". An inline value may be empty ("--sysroot="), which is why several options
    // test for that themselves.
    auto value = [&]() -> std::string {
      if (inlineValue) return *inlineValue;
      if (i + 1 >= argc) ZORV_THROW(UsageError(arg + " needs a value"));
      return argv[++i];
    };
    // Flags refuse an inline value instead of ignoring it, so "--allow-anonymous=no" is an error
    // and does not switch the flag on.
    auto noValue = [&]() {
      if (inlineValue) ZORV_THROW(UsageError(arg + " takes no value"));
    };

    if (arg == "--listen") {
      ParseListen(value(), options);
    } else if (arg == "--sysroot") {
      std::string dir = value();
      if (dir.empty()) ZORV_THROW(UsageError("--sysroot needs a directory"));
      options.sysroot = dir;
    } else if (arg == "--service") {
      std::string mountText = value();
      std::size_t eq = mountText.find('=');
      // Refuses a missing '=', an empty name and an empty path. A further '=' belongs to the path.
      if (eq == std::string::npos || eq == 0 || eq + 1 == mountText.size())
        ZORV_THROW(UsageError("--service: expected NAME=PATH, got '" + mountText + "'"));
      ServiceMount mount{mountText.substr(0, eq), mountText.substr(eq + 1)};
      // The name is matched as a single path segment, which a '/' would break in two.
      if (mount.name.find('/') != std::string::npos)
        ZORV_THROW(UsageError("--service: a service name cannot contain '/'"));
      for (const ServiceMount& m : options.services) {
        if (m.name == mount.name)
          ZORV_THROW(UsageError("--service: " + mount.name + " given twice"));
      }
      options.services.push_back(mount);
    } else if (arg == "--threads") {
      std::string text = value();
      std::uint64_t n;
      // ParseUnsigned has only an upper limit, so zero is refused separately. n is read only if
      // parsing succeeded.
      if (!ParseUnsigned(text, 256, n) || n == 0)
        ZORV_THROW(UsageError("--threads: expected 1 to 256, got '" + text + "'"));
      options.threads = static_cast<unsigned>(n);
    } else if (arg == "--allow-anonymous") {
      noValue();
      options.allowAnonymous = true;
    } else if (arg == "--max-body") {
      std::string text = value();
      // A body is held in one string: no larger limit than one can hold (on a
      // 32-bit target below 2^31; a larger body would end the host).
      if (!ParseUnsigned(text, std::string().max_size(), options.maxBody))
        ZORV_THROW(UsageError("--max-body: expected a byte count, got '" + text + "'"));
    } else if (arg == "--port-file") {
      std::string file = value();
      if (file.empty()) ZORV_THROW(UsageError("--port-file needs a file name"));
      options.portFile = file;
    } else if (arg == "--max-connections") {
      options.maxConnections = static_cast<unsigned>(ParseCount(arg, value(), 1, 1048576));
    } else if (arg == "--max-connections-per-address") {
      options.maxConnectionsPerAddress =
          static_cast<unsigned>(ParseCount(arg, value(), 1, 1048576));
    } else if (arg == "--header-timeout") {
      options.headerTimeoutSeconds = static_cast<unsigned>(ParseCount(arg, value(), 1, 3600));
    } else if (arg == "--body-timeout") {
      options.bodyTimeoutSeconds = static_cast<unsigned>(ParseCount(arg, value(), 1, 3600));
    } else if (arg == "--body-min-rate") {
      options.bodyMinRate = ParseCount(arg, value(), 0, 1073741824);
    } else if (arg == "--max-body-total") {
      options.maxBodyTotal = ParseCount(arg, value(), 0, UINT64_MAX);
    } else if (arg == "--auth-cache-seconds") {
      options.authCacheSeconds = static_cast<unsigned>(ParseCount(arg, value(), 0, 86400));
    } else if (arg == "--allow-origin") {
      std::string origin = value();
      CheckOrigin(origin);
      options.allowedOrigins.push_back(origin);
    } else if (arg == "--allow-host") {
      std::string host = value();
      // CanonicalHost serves only as a test here; the name is stored as the user wrote it.
      if (!CanonicalHost(host)) {
        ZORV_THROW(
            UsageError("--allow-host: expected a host name or an IP address without port, got '" +
                       host + "'"));
      }
      options.allowedHosts.push_back(host);
    } else if (arg == "--tls-cert") {
      std::string file = value();
      if (file.empty()) ZORV_THROW(UsageError("--tls-cert needs a file name"));
      options.tlsCert = file;
    } else if (arg == "--tls-key") {
      std::string file = value();
      if (file.empty()) ZORV_THROW(UsageError("--tls-key needs a file name"));
      options.tlsKey = file;
    } else if (arg == "--allow-plain-http") {
      noValue();
      options.allowPlainHttp = true;
    } else if (arg == "--console") {
      std::string dir = value();
      if (dir.empty()) ZORV_THROW(UsageError("--console needs a directory"));
      options.consoleDir = dir;
    } else if (arg == "--no-console") {
      noValue();
      options.consoleDir.clear();
    } else if (arg == "--help" || arg == "-h") {
      noValue();
      // Parsing goes on after --help, so a bad argument later on the line still throws.
      options.help = true;
    } else {
      // Quotes argv[i] because arg has already lost its "=value" part. i still points at this
      // argument, as no branch has called value().
      ZORV_THROW(UsageError("unknown argument '" + std::string(argv[i]) + "'"));
    }
  }
  // The two differ exactly when one was given without the other. This holds with --help too.
  if (options.tlsCert.has_value() != options.tlsKey.has_value())
    ZORV_THROW(UsageError("--tls-cert and --tls-key go together"));
  // Has to wait until the loop is done, since --tls-cert or --allow-plain-http may follow
  // --listen. --help lifts this rule alone.
  if (!options.help && !options.tlsCert && !options.allowPlainHttp &&
      !IsLoopbackAddress(options.address)) {
    ZORV_THROW(UsageError("--listen " + options.address +
                          " is not a loopback address: passwords would cross the network in clear; "
                          "give --tls-cert and --tls-key (or --allow-plain-http)"));
  }
  // Added only when no --service was given, so explicit services replace the default mount and do
  // not join it.
  if (options.services.empty()) options.services.push_back({"SysAdmin", defaultPluginPath});
  return options;
}

}  // namespace ws::platform::runtime
