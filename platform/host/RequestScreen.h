// Checks wshost makes on a request head before anything else looks at it:
// the framing headers (Content-Length, Transfer-Encoding, Host), the name in
// the Host header and the cross-site rule. Pure functions over header
// values; safe from several threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ws::platform::runtime {

// True for the characters of an HTTP token (a field name, a method).
bool IsTokenChar(char c);

// The framing headers of one request head, each value in the order received,
// and the other headers that must not come twice.
struct HeadFraming {
  std::string version;  // "HTTP/1.1", "HTTP/1.0"
  std::vector<std::string> contentLength;
  std::vector<std::string> transferEncoding;
  std::vector<std::string> host;
  std::vector<std::string> authorization;
};

// Why a head is refused; the connection is closed after the reply.
struct FramingRefusal {
  int status;          // 400, or 501 for a transfer coding other than chunked
  std::string reason;  // the Reason-Phrase text
};

// Nothing when the framing is unambiguous: at most one Content-Length of
// 1 to 19 decimal digits, at most one Transfer-Encoding, which is "chunked"
// (any case), never both, for HTTP/1.1 exactly one Host, and at most one
// Authorization (which of two a server takes is anybody's guess). Otherwise
// the refusal.
std::optional<FramingRefusal> CheckFraming(const HeadFraming& head);

// An origin in canonical form: lower-case scheme and host, explicit port
// ("http://console.example:80"). Nothing for a text that is not
// scheme "://" host [":" port] with scheme http or https.
std::optional<std::string> CanonicalOrigin(std::string_view origin);

// A host name or address in the form the Host check compares: a name in
// lower case, an IPv4 address in dotted decimal, an IPv6 address (with or
// without brackets) in its shortest form in brackets ("[::1]"). Nothing for
// a text that is none of these (a port, a path, characters other than
// letters, digits, '.', '-' and '_').
std::optional<std::string> CanonicalHost(std::string_view host);

// True when the host part of hostHeader ("host[:port]", "[v6][:port]"),
// in canonical form, is one of hosts (canonical).
bool IsAllowedHost(std::string_view hostHeader, const std::vector<std::string>& hosts);

// The origins (canonical) a request counts as its own: its scheme (http or
// https), each of hosts (canonical), and the port of its Host header (of
// fallbackHost, "ADDR:PORT", when there is no Host header; the scheme's
// default when it names none). Empty when that text is no host and port.
std::vector<std::string> OwnOrigins(std::string_view scheme, const char* hostHeader,
                                    std::string_view fallbackHost,
                                    const std::vector<std::string>& hosts);

// False when the Origin header is one of allowedOrigins (canonical);
// otherwise true when a browser marks the request as coming from another
// site (Sec-Fetch-Site cross-site or same-site) or its Origin is none of
// ownOrigins. Null headers are absent; a request with neither header is
// never cross-site.
bool IsCrossSite(const char* secFetchSite, const char* origin,
                 const std::vector<std::string>& ownOrigins,
                 const std::vector<std::string>& allowedOrigins);

}  // namespace ws::platform::runtime
