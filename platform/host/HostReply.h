// The replies wshost sends: its own (refusals, errors) and the building of
// libmicrohttpd's response from a Reply, with every header value, the
// content type and the reason kept to one line. Plain functions of their
// arguments, safe from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/runtime/Request.h"

struct MHD_Response;

namespace ws::platform::runtime {

// A reply with status and, when reason is given, a Reason-Phrase header;
// no body.
Reply SimpleReply(int status, const char* reason = nullptr);

// 421 for a Host header that names no name of this server, with a body
// that says how to admit one.
Reply Misdirected();

// 401 with the Basic challenge.
Reply Unauthorized();

// The whole HTTP/1.1 answer (status line to body) to a connection refused
// by a connection limit: total for the limit on all connections, else the
// one per address. 503 with Retry-After and Connection: close.
std::string ConnectionRefusal(bool total);

// Replaces every CR and LF in text with a space: what reaches a header of
// the reply is one line, whatever a plug-in put into it.
void NoLineBreaks(std::string& text);

struct ResponseDeleter {
  void operator()(MHD_Response* response) const;
};
using ResponsePtr = std::unique_ptr<MHD_Response, ResponseDeleter>;

// A reply turned into libmicrohttpd's response, and what the access log
// needs of it.
struct BuiltReply {
  ResponsePtr response;  // null when libmicrohttpd had no memory for it
  int status = 0;        // as sent
  std::string reason;    // the Reason-Phrase as sent; empty: none
  std::size_t bodySize = 0;
};

// Builds the response for reply to a request for path (raw, for the log
// lines): a status outside 100-599 becomes 500 (logged); a reply of 400 or
// more without a body gets its reason (or the standard phrase) and a line
// end as a plain-text body; headers with a name that is not a token, or
// one the host writes itself (Content-Length, Content-Type,
// Transfer-Encoding, Connection, Date), are dropped with a warning; CR and
// LF in values, the reason and the content type become spaces. close adds
// Connection: close. The Date header is the current second's.
BuiltReply BuildReply(Reply reply, std::string_view path, bool close);

}  // namespace ws::platform::runtime
