/*
 * Judges virtual hosts and listeners in two layers. The functions ending in Problem look at one
 * value and return a reason or an empty string, while the Check functions combine them over
 * entries and documents and raise the first reason as ConfigError, mostly through Raise.
 * CheckPosted first builds the outcome with ApplyPosted, so port conflicts are judged against the
 * configuration after the post and not before it. No state is kept between calls.
 */
#include "clients/wsadmin/HostRules.h"

#include <arpa/inet.h>

#include <cctype>

namespace wsadmin {
namespace {

// The messages below spell out 255 and 4095 as text, so a changed bound needs its message changed
// as well.
constexpr std::size_t kMaxName = 255;
constexpr std::size_t kMaxHostName = 253;
constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxPath = 4095;

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
// compare below 0x20 and be refused as a control character.
bool Unkeepable(char c) {
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '&' || c == '<' ||
         c == '>';
}

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

bool IsIpv4(const std::string& text) {
  // inet_pton's AF_INET form is exactly the dotted quad of decimal parts.
  in_addr a{};
  return ::inet_pton(AF_INET, text.c_str(), &a) == 1;
}

bool IsIpv6(const std::string& text) {
  in6_addr a{};
  return text.find(':') != std::string::npos && ::inet_pton(AF_INET6, text.c_str(), &a) == 1;
}

// Cuts the text at each dot and tests every label. A leading, trailing or doubled dot yields an
// empty label and fails, so "a..b" and "host." are refused.
bool IsHostName(const std::string& text) {
  if (text.empty() || text.size() > kMaxHostName) return false;
  std::size_t start = 0;
  std::string last;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    const std::string label =
        text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-')
      return false;
    for (const char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    }
    last = label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return !AllDigits(last);
}

void Raise(const std::string& problem) {
  if (!problem.empty()) ZORV_THROW(ConfigError(problem));
}

}  // namespace

std::string HostAddressProblem(const std::string& address) {
  if (address.empty()) return "the address may not be empty";
  if (address == "*" || IsIpv4(address) || IsIpv6(address) || IsHostName(address)) return "";
  return "address \"" + address +
         "\" is neither an IPv4 or IPv6 address, \"*\" nor a host name (letters, digits, "
         "hyphens and dots)";
}

// Looser than the host name form of an address: an underscore or a byte above 0x7F passes here but
// not in IsHostName.
std::string HostNameProblem(const std::string& name) {
  if (name.empty()) return "the host name may not be empty";
  if (name.size() > kMaxName) return "the host name is longer than 255 bytes";
  for (const char c : name) {
    if (c == ' ' || c == '\t' || Unkeepable(c)) {
      return "host name \"" + name +
             "\" holds white space, a control character or one of \" & < >, which the "
             "controller cannot keep";
    }
  }
  return "";
}

std::string HostPathProblem(const std::string& what, const std::string& path) {
  // The empty test must come first, since front() on an empty string is undefined.
  if (path.empty() || path.front() != '/') {
    return what + " \"" + path + "\" is not absolute: give the full path on the controller";
  }
  if (path.size() > kMaxPath) return what + " is longer than 4095 bytes";
  for (const char c : path) {
    if (Unkeepable(c)) {
      return what + " \"" + path +
             "\" holds a control character or one of \" & < >, which the controller cannot keep";
    }
  }
  return "";
}

// Takes 64 bits so that a number is judged as given: 65616 is refused here, where a 16-bit
// parameter would have turned it into 80.
std::string PortProblem(std::int64_t port) {
  if (port < 1 || port > 65535) return "port " + std::to_string(port) + " is outside 1-65535";
  return "";
}

void CheckHost(const VirtualHostEntry& host) {
  Raise(HostNameProblem(host.name));
  Raise(HostAddressProblem(host.address));
  const std::string port = PortProblem(host.port);
  // PortProblem names only the number, so the host is added here to tell which entry is meant.
  if (!port.empty()) ZORV_THROW(ConfigError("host " + host.name + ": " + port));
  // Without SSL the two paths are not looked at, even when they are set.
  if (!host.ssl) return;
  if (host.certificate.empty() || host.key.empty()) {
    ZORV_THROW(ConfigError("host " + host.name +
                           ": SSL needs both a certificate path (--cert) and a key path (--key)"));
  }
  Raise(HostPathProblem("certificate path", host.certificate));
  Raise(HostPathProblem("key path", host.key));
}

void CheckPortFree(const ConfigDocument& doc, const VirtualHostEntry& host) {
  if (doc.listener && doc.listener->port == host.port) {
    ZORV_THROW(ConfigError("port " + std::to_string(host.port) + " of host " + host.name +
                           " is the default listener's"));
  }
  for (const VirtualHostEntry& other : doc.hosts) {
    // A host may already be in doc, as in CheckConfiguration, and must not clash with itself; the
    // name identifies it. An entry marked for removal gives its port up.
    if (other.remove || other.name == host.name) continue;
    if (other.port == host.port) {
      ZORV_THROW(ConfigError("port " + std::to_string(host.port) + " of host " + host.name +
                             " is used by host " + other.name));
    }
  }
}

void CheckConfiguration(const ConfigDocument& doc) {
  if (doc.listener) Raise(PortProblem(doc.listener->port));
  for (const VirtualHostEntry& h : doc.hosts) {
    if (h.remove) continue;
    CheckHost(h);
    CheckPortFree(doc, h);
  }
}

void CheckPosted(const ConfigDocument& current, const ConfigDocument& posted) {
  // Ports are compared with this result, so one post can remove the host on 443 and add another
  // there.
  const ConfigDocument result = ApplyPosted(current, posted);
  for (const VirtualHostEntry& h : posted.hosts) {
    if (h.remove) continue;
    CheckHost(h);
    CheckPortFree(result, h);
  }
  if (posted.listener) {
    Raise(PortProblem(posted.listener->port));
    // Goes over all resulting hosts, because the loop above covers only posted ones: a listener
    // moved to 8443 must also clash with a host on 8443 that the post does not mention.
    for (const VirtualHostEntry& h : result.hosts) {
      if (!h.remove && h.port == posted.listener->port) {
        ZORV_THROW(ConfigError("the listener's port " + std::to_string(h.port) +
                               " is used by host " + h.name));
      }
    }
  }
}

}  // namespace wsadmin
