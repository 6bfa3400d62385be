// wsadmin's HTTP exchanges with a controller, on libcurl: one request at a
// time on a reused connection, Basic credentials from memory (never from a
// command line or the environment), certificate checks for https:// URLs,
// a bound on the reply size and an optional progress line on a terminal.
// Not thread-safe: one Http per thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clients/wsadmin/Failure.h"

namespace wsadmin {

class Secret;

// The connection could not be made or broke off (exit status 3); what() is
// a sentence naming the cause and, where one is known, the next step.
class ConnectError : public Error {
 public:
  using Error::Error;
};

// A controller URL that wsadmin cannot use (exit status 2).
class UrlError : public Error {
 public:
  using Error::Error;
};

struct HttpReply {
  long status = 0;
  std::string reason;       // the "Reason-Phrase" header, empty when absent
  std::string contentType;  // without parameters
  std::string etag;         // the "ETag" header without its quotes, empty when absent
  std::string retryAfter;   // the "Retry-After" header, empty when absent
  std::string body;
};

struct HttpSettings {
  std::string url;   // scheme, host and port, e.g. http://127.0.0.1:8080
  std::string user;  // empty with anonymous
  const Secret* password = nullptr;
  bool anonymous = false;
  std::string caFile;     // https: the CAs to check against; empty: the system's
  bool insecure = false;  // https: no certificate check at all
  bool progress = false;  // a progress line on stderr for transfers over 1 MiB
};

// The largest reply body accepted; a longer one ends the exchange with
// ConnectError.
constexpr std::size_t kMaxReplyBody = std::size_t{64} << 20;

using Fields = std::vector<std::pair<std::string, std::string>>;

class Http {
 public:
  // Raises UrlError for a URL that is not http:// or https://.
  explicit Http(HttpSettings settings);
  ~Http();
  Http(const Http&) = delete;
  Http& operator=(const Http&) = delete;

  // GET path?query (query values are percent-encoded here).
  HttpReply Get(const std::string& path, const Fields& query = {});
  // POST path?query with body of the given MIME type.
  HttpReply Post(const std::string& path, const Fields& query, const std::string& contentType,
                 const std::string& body);
  // POST path with the fields as an application/x-www-form-urlencoded body.
  HttpReply PostForm(const std::string& path, const Fields& form);

  // Percent-encodes text for a query or form value.
  static std::string Escape(const std::string& text);

  struct State;  // the curl handle and the reply being received

 private:
  HttpReply Perform(const std::string& path, const Fields& query,
                    const std::optional<std::pair<std::string, std::string>>& post);

  HttpSettings settings_;
  std::unique_ptr<State> state_;
};

}  // namespace wsadmin
