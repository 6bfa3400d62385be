/*
 * Carries out HTTP requests on one libcurl handle. Get, Post and PostForm all lead to Perform,
 * which resets the handle, sets every option anew, runs the transfer and hands out the reply.
 * During the transfer the callbacks OnHeader, OnBody and OnProgress write into the Http::State
 * that Perform passes them and reads afterwards. Failed transfers become ConnectError with a text
 * from Explain, but an HTTP error status is an ordinary reply that the caller must judge.
 */
#include "clients/wsadmin/Http.h"

#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "clients/wsadmin/Secret.h"
#include "zorv/qor/Ascii.h"

namespace wsadmin {
namespace {

constexpr curl_off_t kProgressThreshold = curl_off_t{1} << 20;

// When the start fails, the exception leaves the flag unset, so the next Http tries again.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      ZORV_THROW(ConnectError("libcurl cannot start"));
  });
}

std::string Trim(std::string_view text) {
  return std::string(zorv::qor::TrimAscii(text, " \t\r\n"));
}

}  // namespace

// Shared by Perform and the callbacks, which receive its address as their user pointer. tooLarge
// records that OnBody itself ended the transfer, which libcurl's result code alone does not tell.
struct Http::State {
  CURL* curl = nullptr;
  HttpReply reply;
  bool tooLarge = false;
  bool progressShown = false;
};

namespace {

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Http::State*>(user);
  const std::size_t n = size * count;
  // Tested before appending, so the body never grows past the limit; a reply of exactly
  // kMaxReplyBody bytes is still accepted. Returning 0 for a non-empty block makes libcurl stop
  // with a write error.
  if (s->reply.body.size() + n > kMaxReplyBody) {
    s->tooLarge = true;
    return 0;
  }
  s->reply.body.append(data, n);
  return n;
}

// libcurl calls this once per header line, and the data has no closing NUL, hence the copy with an
// explicit length. The blank line that ends the headers has no colon and is passed over. Returning
// anything but n would end the transfer.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* s = static_cast<Http::State*>(user);
  const std::size_t n = size * count;
  const std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {  // a new reply (after 100 Continue): start afresh
    s->reply.reason.clear();
    s->reply.contentType.clear();
    s->reply.etag.clear();
    s->reply.retryAfter.clear();
    return n;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  const std::string name = line.substr(0, colon);
  std::string value = Trim(line.substr(colon + 1));
  if (zorv::qor::EqualsNoCaseAscii(name, "Reason-Phrase")) {
    s->reply.reason = value;
  } else if (zorv::qor::EqualsNoCaseAscii(name, "Content-Type")) {
    // "text/html; charset=utf-8" becomes "text/html". Without a semicolon find gives npos and
    // substr keeps the whole value.
    const std::size_t semicolon = value.find(';');
    s->reply.contentType = Trim(value.substr(0, semicolon));
  } else if (zorv::qor::EqualsNoCaseAscii(name, "ETag")) {
    // Both W/"abc" and "abc" come out as abc, so callers cannot tell a weak tag from a strong one.
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    if (value.rfind("W/", 0) == 0) value.erase(0, 2);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    s->reply.etag = value;
  } else if (zorv::qor::EqualsNoCaseAscii(name, "Retry-After")) {
    s->reply.retryAfter = value;
  }
  return n;
}

// libcurl gives a total of 0 while the size is unknown, so a reply without a stated length shows
// no progress. If both directions are large, the download is shown. Any return value but 0 would
// abort the transfer.
int OnProgress(void* user, curl_off_t downTotal, curl_off_t downNow, curl_off_t upTotal,
               curl_off_t upNow) {
  auto* s = static_cast<Http::State*>(user);
  const bool down = downTotal > kProgressThreshold;
  const bool up = upTotal > kProgressThreshold;
  if (!down && !up) return 0;
  const curl_off_t total = down ? downTotal : upTotal;
  const curl_off_t now = down ? downNow : upNow;
  // The carriage return makes each report overwrite the last one; Perform writes the closing
  // newline once progressShown is set. The shift by 10 turns bytes into KiB.
  std::fprintf(stderr, "\r%s %lld of %lld KiB", down ? "received" : "sent",
               static_cast<long long>(now >> 10), static_cast<long long>(total >> 10));
  s->progressShown = true;
  return 0;
}

}  // namespace

Http::Http(HttpSettings settings) : settings_(std::move(settings)), state_(new State) {
  if (settings_.url.rfind("http://", 0) != 0 && settings_.url.rfind("https://", 0) != 0) {
    ZORV_THROW(UrlError("the URL must start with http:// or https://: " + settings_.url));
  }
  while (!settings_.url.empty() && settings_.url.back() == '/') settings_.url.pop_back();
  GlobalInit();
  state_->curl = curl_easy_init();
  if (state_->curl == nullptr) ZORV_THROW(ConnectError("libcurl cannot start"));
}

Http::~Http() {
  if (state_->curl != nullptr) curl_easy_cleanup(state_->curl);
}

std::string Http::Escape(const std::string& text) {
  // For a length of 0 libcurl measures the text itself; data() ends in a NUL, so empty text still
  // gives an empty result. The returned buffer belongs to libcurl's allocator and must go back
  // through curl_free.
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  if (escaped == nullptr) throw std::bad_alloc();
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

namespace {

// The failures an administrator meets, in words that say what to do next.
std::string Explain(CURLcode result, const std::string& url) {
  const bool https = url.rfind("https://", 0) == 0;
  switch (result) {
    case CURLE_PEER_FAILED_VERIFICATION:
      return "the controller's certificate is not trusted: pass --cacert FILE with the CA that "
             "signed it (or --insecure to skip the check)";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
      return https ? "no TLS handshake with " + url +
                         ": if this port speaks plain HTTP, use an http:// URL"
                   : "TLS failed with " + url;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
      return https ? "the controller at " + url + " closed the connection without a reply"
                   : "the controller at " + url +
                         " closed the connection without a reply: if this port speaks HTTPS, "
                         "use an https:// URL";
    case CURLE_COULDNT_CONNECT:
      return "nothing answers at " + url +
             ": check that the controller runs and that the URL's port is right";
    case CURLE_COULDNT_RESOLVE_HOST:
      return "the host name in " + url + " is not known: check --url";
    case CURLE_OPERATION_TIMEDOUT:
      return "the controller at " + url + " did not answer in time";
    default:
      return "cannot reach " + url + ": " + curl_easy_strerror(result);
  }
}

// Names and values are both escaped, so an & or = inside them cannot split a field: a = "1 2" and
// b = "x&y" give a=1%202&b=x%26y.
std::string Encode(const Fields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += Http::Escape(name) + "=" + Http::Escape(value);
  }
  return out;
}

}  // namespace

HttpReply Http::Get(const std::string& path, const Fields& query) {
  return Perform(path, query, std::nullopt);
}

HttpReply Http::Post(const std::string& path, const Fields& query, const std::string& contentType,
                     const std::string& body) {
  return Perform(path, query, std::make_pair(contentType, body));
}

HttpReply Http::PostForm(const std::string& path, const Fields& form) {
  return Perform(path, {},
                 std::make_pair(std::string("application/x-www-form-urlencoded"), Encode(form)));
}

// Sends a POST when post is set, else a GET. The path is appended to the URL as it stands, so a
// caller must escape whatever needs it; only the query is encoded here.
HttpReply Http::Perform(const std::string& path, const Fields& query,
                        const std::optional<std::pair<std::string, std::string>>& post) {
  CURL* c = state_->curl;
  // Drops all options of the previous request, so a POST body or header list cannot carry over
  // into a GET, but keeps open connections for reuse.
  curl_easy_reset(c);
  state_->reply = HttpReply();
  state_->tooLarge = false;
  state_->progressShown = false;

  std::string url = settings_.url + path;
  if (!query.empty()) url += "?" + Encode(query);
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect is returned as a reply with its 3xx status, so the request and its credentials are
  // not sent on to another address.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A controller that stops answering ends the exchange instead of hanging.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Less than 1 byte per second for 120 seconds ends in CURLE_OPERATION_TIMEDOUT. There is no
  // limit on total time, so a slow transfer that keeps moving may run on.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, state_.get());
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, state_.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "wsadmin/1");
  if (!settings_.anonymous && settings_.password != nullptr) {
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, settings_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, settings_.password->Text().c_str());
  }
  if (!settings_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.caFile.c_str());
  if (settings_.insecure) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  }
  // Asks for a terminal as well, which keeps the carriage-return lines out of a redirected log.
  if (settings_.progress && ::isatty(STDERR_FILENO) == 1) {
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, state_.get());
  }
  curl_slist* headers = nullptr;
  if (post) {
    headers = curl_slist_append(headers, ("Content-Type: " + post->first).c_str());
    // The whole body goes at once; no "Expect: 100-continue" round trip.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    // libcurl keeps only the pointer, so the body must live until curl_easy_perform returns; post
    // refers to the caller's pair, which does. The explicit size lets a body hold NUL bytes.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, post->second.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post->second.size()));
  }
  const CURLcode result = curl_easy_perform(c);
  // The list has to outlive the transfer, as libcurl does not copy it. For a GET it is null, which
  // this call accepts.
  curl_slist_free_all(headers);
  // The password is not left in the handle between requests.
  curl_easy_setopt(c, CURLOPT_PASSWORD, "");
  if (state_->progressShown) std::fputs("\n", stderr);
  // Must come before the test of result: a body refused by OnBody also shows up as a failed
  // transfer, and Explain would then say that the controller cannot be reached.
  if (state_->tooLarge) {
    ZORV_THROW(ConnectError("the reply from " + settings_.url + " is larger than " +
                            std::to_string(kMaxReplyBody >> 20) + " MiB"));
  }
  if (result != CURLE_OK) ZORV_THROW(ConnectError(Explain(result, settings_.url)));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &state_->reply.status);
  return std::move(state_->reply);
}

}  // namespace wsadmin
