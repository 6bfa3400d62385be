#include "platform/host/RequestScreen.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "zorv/qor/Ascii.h"

namespace ws::platform::runtime {
namespace {

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = zorv::qor::ToLowerAscii(c);
  return out;
}

// "host[:port]" or "[v6][:port]" into lower-case host and decimal port text;
// false for anything else.
bool SplitHostPort(std::string_view text, std::string& host, std::string& port) {
  std::string_view rest;
  if (!text.empty() && text.front() == '[') {
    std::size_t close = text.find(']');
    if (close == std::string_view::npos) return false;
    host = Lower(text.substr(0, close + 1));
    rest = text.substr(close + 1);
  } else {
    std::size_t colon = text.find(':');
    host = Lower(text.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
  }
  if (host.empty() || host == "[]") return false;
  for (char c : host) {
    bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
              c == '[' || c == ']' || c == ':';
    if (!ok) return false;
  }
  if (rest.empty()) {
    port.clear();
    return true;
  }
  if (rest.front() != ':' || rest.size() > 6 || !IsDigits(rest.substr(1))) return false;
  unsigned long n = 0;
  for (char c : rest.substr(1)) n = n * 10 + static_cast<unsigned long>(c - '0');
  if (n > 65535) return false;
  port = std::to_string(n);
  return true;
}

std::optional<std::string> Compose(std::string_view scheme, std::string_view hostPort) {
  std::string host;
  std::string port;
  if (!SplitHostPort(hostPort, host, port)) return std::nullopt;
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  return std::string(scheme) + "://" + host + ":" + port;
}

}  // namespace

namespace {

struct TokenTable {
  bool is[256] = {};
  constexpr TokenTable() {
    for (int c = '0'; c <= '9'; ++c) is[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) is[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c) is[c] = true;
    for (const char* c = "!#$%&'*+-.^_`|~"; *c != '\0'; ++c)
      is[static_cast<unsigned char>(*c)] = true;
  }
};

constexpr TokenTable kToken;

}  // namespace

bool IsTokenChar(char c) { return kToken.is[static_cast<unsigned char>(c)]; }

std::optional<FramingRefusal> CheckFraming(const HeadFraming& head) {
  if (head.contentLength.size() > 1) return FramingRefusal{400, "Several Content-Length headers"};
  if (head.transferEncoding.size() > 1) {
    return FramingRefusal{400, "Several Transfer-Encoding headers"};
  }
  if (!head.contentLength.empty() && !head.transferEncoding.empty()) {
    return FramingRefusal{400, "Content-Length and Transfer-Encoding together"};
  }
  if (!head.contentLength.empty() &&
      (!IsDigits(head.contentLength[0]) || head.contentLength[0].size() > 19)) {
    return FramingRefusal{400, "Invalid Content-Length"};
  }
  if (!head.transferEncoding.empty() &&
      !zorv::qor::EqualsNoCaseAscii(head.transferEncoding[0], "chunked")) {
    return FramingRefusal{501, "Transfer-Encoding not supported"};
  }
  if (head.host.size() > 1) return FramingRefusal{400, "Several Host headers"};
  if (head.authorization.size() > 1) {
    return FramingRefusal{400, "Several Authorization headers"};
  }
  if (head.version == "HTTP/1.1" && head.host.empty()) {
    return FramingRefusal{400, "Host header missing"};
  }
  return std::nullopt;
}

std::optional<std::string> CanonicalOrigin(std::string_view origin) {
  std::size_t sep = origin.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  std::string scheme = Lower(origin.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return Compose(scheme, origin.substr(sep + 3));
}

std::optional<std::string> CanonicalHost(std::string_view host) {
  std::string text(host);
  if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
    if (text.find(':') == std::string::npos) return std::nullopt;
  }
  char shown[INET6_ADDRSTRLEN];
  in_addr a4;
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) {
    return std::string(inet_ntop(AF_INET, &a4, shown, sizeof shown));
  }
  in6_addr a6;
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) {
    return "[" + std::string(inet_ntop(AF_INET6, &a6, shown, sizeof shown)) + "]";
  }
  if (text.empty() || text.size() > 253) return std::nullopt;
  for (char c : text) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
      return std::nullopt;
    }
  }
  return Lower(text);
}

bool IsAllowedHost(std::string_view hostHeader, const std::vector<std::string>& hosts) {
  std::string host;
  std::string port;
  if (!SplitHostPort(hostHeader, host, port)) return false;
  // The names in hosts are canonical, and a canonical name is its own
  // canonical form: the usual Host, one of them as written, needs no more.
  if (std::find(hosts.begin(), hosts.end(), host) != hosts.end()) return true;
  std::optional<std::string> canonical = CanonicalHost(host);
  return canonical && std::find(hosts.begin(), hosts.end(), *canonical) != hosts.end();
}

std::vector<std::string> OwnOrigins(std::string_view scheme, const char* hostHeader,
                                    std::string_view fallbackHost,
                                    const std::vector<std::string>& hosts) {
  std::string host;
  std::string port;
  std::vector<std::string> own;
  if (!SplitHostPort(hostHeader != nullptr ? std::string_view(hostHeader) : fallbackHost, host,
                     port)) {
    return own;
  }
  for (const std::string& name : hosts) {
    if (std::optional<std::string> origin =
            Compose(scheme, name + (port.empty() ? "" : ":" + port))) {
      own.push_back(*origin);
    }
  }
  return own;
}

bool IsCrossSite(const char* secFetchSite, const char* origin,
                 const std::vector<std::string>& ownOrigins,
                 const std::vector<std::string>& allowedOrigins) {
  std::optional<std::string> canonical;
  if (origin != nullptr) canonical = CanonicalOrigin(origin);
  // A console admitted by name sends from its own site, so its fetch
  // metadata says cross-site; the Origin, which a page cannot forge, decides.
  if (canonical) {
    for (const std::string& allowed : allowedOrigins) {
      if (*canonical == allowed) return false;
    }
  }
  if (secFetchSite != nullptr && (zorv::qor::EqualsNoCaseAscii(secFetchSite, "cross-site") ||
                                  zorv::qor::EqualsNoCaseAscii(secFetchSite, "same-site"))) {
    return true;
  }
  if (origin == nullptr) return false;
  // "null" is never own
  return !canonical ||
         std::find(ownOrigins.begin(), ownOrigins.end(), *canonical) == ownOrigins.end();
}

}  // namespace ws::platform::runtime
