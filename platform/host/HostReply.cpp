/*
 * Makes the host's own refusals and turns a Reply into a libmicrohttpd response. BuildReply works
 * in a fixed order: it settles the status, flattens the header values, fills in a missing error
 * body, hands the body over and only then adds headers, since those need the response object.
 * ConnectionRefusal stands apart: it yields raw HTTP text, because a connection refused at a limit
 * is answered before libmicrohttpd has it.
 */
#include "platform/host/HostReply.h"

#include <microhttpd.h>

#include <memory>
#include <string>

#include "platform/host/HttpDate.h"
#include "platform/host/LogLine.h"
#include "platform/host/RequestScreen.h"
#include "zorv/qor/Ascii.h"

namespace ws::platform::runtime {

namespace {

// Headers the host writes itself; a plug-in cannot replace them.
bool IsReservedHeader(std::string_view name) {
  for (const char* reserved :
       {"Content-Length", "Content-Type", "Transfer-Encoding", "Connection", "Date"}) {
    // Header names compare without regard to case, so a plug-in's "content-length" is caught too.
    if (zorv::qor::EqualsNoCaseAscii(name, reserved)) return true;
  }
  return false;
}

bool IsHeaderName(std::string_view name) {
  // An empty name has no bad character for the loop to find, so it is ruled out here.
  bool valid = !name.empty();
  for (char c : name) valid = valid && IsTokenChar(c);
  return valid;
}

}  // namespace

Reply SimpleReply(int status, const char* reason) {
  Reply r;
  r.status = status;
  if (reason != nullptr) r.headers.emplace_back("Reason-Phrase", reason);
  return r;
}

Reply Misdirected() {
  Reply r = SimpleReply(421, "Misdirected Request");
  r.contentType = "text/plain; charset=utf-8";
  r.body =
      "Misdirected Request: this server does not answer to the host name in the request. "
      "Use its address, or start it with --allow-host NAME to admit a name.\n";
  return r;
}

Reply Unauthorized() {
  Reply r = SimpleReply(401, "Unauthorized");
  r.headers.emplace_back("WWW-Authenticate", "Basic realm=\"SysAdmin\"");
  return r;
}

std::string ConnectionRefusal(bool total) {
  const std::string text = total ? "Too many open connections; try again later"
                                 : "Too many open connections from your address; close some of "
                                   "them or try again later";
  // The line end counts towards Content-Length: the 42 characters of the total-limit text make a
  // body of 43.
  const std::string body = text + "\n";
  return "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\n"
         "Reason-Phrase: " +
         text + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

void NoLineBreaks(std::string& text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
}

namespace {

// libmicrohttpd calls this with the string BuildReply released to it, so the type must match what
// was allocated there.
void FreeBody(void* body) { delete static_cast<std::string*>(body); }

}  // namespace

// Gives up only this owner's reference; a response still queued on a connection lives until
// libmicrohttpd is done with it.
void ResponseDeleter::operator()(MHD_Response* response) const { MHD_destroy_response(response); }

BuiltReply BuildReply(Reply reply, std::string_view path, bool close) {
  if (reply.status < 100 || reply.status > 599) {
    LogLine("error: " + LogSafe(path) + ": invalid HTTP status " + std::to_string(reply.status) +
            "; answering 500");
    // The whole reply is replaced, so the headers and body that came with the bad status go too.
    reply = SimpleReply(500, "Internal server error");
  }
  BuiltReply built;
  built.status = reply.status;
  for (auto& [name, value] : reply.headers) {
    NoLineBreaks(value);
    // Taken once the line breaks are gone, and before the empty-body step below needs it. With
    // several such headers the last one wins.
    if (zorv::qor::EqualsNoCaseAscii(name, "Reason-Phrase")) built.reason = value;
  }
  if (reply.status >= 400 && reply.body.empty()) {
    // A bare status shows nothing in a plain client; say it in words.
    const char* standard = MHD_get_reason_phrase_for(static_cast<unsigned>(reply.status));
    reply.body =
        (!built.reason.empty() ? built.reason : std::string(standard != nullptr ? standard : "")) +
        "\n";
    reply.contentType = "text/plain; charset=utf-8";
  }
  built.bodySize = reply.body.size();
  if (reply.body.empty()) {
    built.response.reset(MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT));
  } else {
    // The response owns the body from here, without a copy: an exported
    // store is megabytes.
    auto body = std::make_unique<std::string>(std::move(reply.body));
    // The heap string keeps its address, so data() stays valid even for a short text held inside
    // the object.
    built.response.reset(MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), &FreeBody, body.get()));
    // On failure body still owns the string and frees it.
    if (built.response) body.release();
  }
  // status, reason and bodySize are set even then; the caller has to check response.
  if (!built.response) return built;
  MHD_Response* response = built.response.get();
  for (const auto& [name, value] : reply.headers) {
    if (!IsHeaderName(name) || IsReservedHeader(name)) {
      LogLine("warning: " + LogSafe(path) + ": header '" + LogSafe(name) + "' dropped");
      continue;
    }
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  if (!reply.contentType.empty()) {
    NoLineBreaks(reply.contentType);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
  }
  if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  // Given here, libmicrohttpd leaves out its own, which it formats anew for
  // every reply.
  MHD_add_response_header(response, MHD_HTTP_HEADER_DATE, CurrentHttpDate());
  return built;
}

}  // namespace ws::platform::runtime
