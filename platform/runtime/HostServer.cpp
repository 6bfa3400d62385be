#include "platform/runtime/HostServer.h"

#include <arpa/inet.h>
#include <limits.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <shared_mutex>
#include <sstream>
#include <stdexcept>

#include "platform/runtime/BasicAuth.h"
#include "platform/runtime/FormData.h"
#include "platform/runtime/ReceiveTap.h"
#include "platform/runtime/Request.h"
#include "platform/runtime/RequestScreen.h"
#include "platform/runtime/StaticFiles.h"
#include "zorv/qor/JsonText.h"
#include "zorv/qor/osdep/SystemRoot.h"

namespace ws::platform::runtime {

namespace {

using Clock = std::chrono::steady_clock;

// Held shared while a line of at most PIPE_BUF bytes is written and
// exclusively for a longer one (see LogLine).
std::shared_mutex& LogLock() {
  static std::shared_mutex lock;
  return lock;
}

// Writes all of text to standard error; gives up on an error other than an
// interruption (nobody is left to tell).
void WriteToStandardError(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Printable ASCII stays, everything else becomes %XX, so that a request
// cannot forge log lines.
std::string LogSafe(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x21 || u > 0x7E) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

// The reason text in the access log: in double quotes, printable ASCII and
// spaces kept, quotes, backslashes and everything else as %XX.
std::string LogQuoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '"' || c == '\\' || c == '%') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Headers the host writes itself; a plug-in cannot replace them.
bool IsReservedHeader(std::string_view name) {
  for (const char* reserved :
       {"Content-Length", "Content-Type", "Transfer-Encoding", "Connection", "Date"}) {
    if (strcasecmp(std::string(name).c_str(), reserved) == 0) return true;
  }
  return false;
}

// libmicrohttpd reports every refused connection; under a flood that would
// be one log line per attempt. At most kMhdLinesPerSecond lines a second are
// written, and the number left out is reported with the next one.
constexpr int kMhdLinesPerSecond = 20;

void MhdLogger(void*, const char* format, va_list args) {
  static std::mutex mutex;
  static Clock::time_point windowStart;
  static int inWindow = 0;
  static unsigned long skipped = 0;
  unsigned long skippedBefore = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    Clock::time_point now = Clock::now();
    if (now - windowStart >= std::chrono::seconds(1)) {
      windowStart = now;
      inWindow = 0;
    }
    if (++inWindow > kMhdLinesPerSecond) {
      ++skipped;
      return;
    }
    skippedBefore = skipped;
    skipped = 0;
  }
  char buf[512];
  std::vsnprintf(buf, sizeof buf, format, args);
  std::string line = buf;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (skippedBefore > 0) {
    LogLine("http: (" + std::to_string(skippedBefore) + " similar messages left out)");
  }
  LogLine("http: " + line);
}

}  // namespace

void LogLine(const std::string& line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).push_back('\n');
  // A line of at most PIPE_BUF bytes leaves in one write(2), which the kernel
  // keeps whole on a pipe, a file and a terminal: request threads log side by
  // side without waiting for each other. A longer line may be split on a full
  // pipe, so it keeps every other line out until it is written.
  if (text.size() <= PIPE_BUF) {
    std::shared_lock<std::shared_mutex> lock(LogLock());
    WriteToStandardError(text);
  } else {
    std::unique_lock<std::shared_mutex> lock(LogLock());
    WriteToStandardError(text);
  }
}

namespace {

// How long a connection waits for its 429 from an address over its failure
// budget: a guesser's connections then each try once a second at most.
constexpr std::chrono::seconds kThrottledPause{1};

}  // namespace

struct HostServer::Exchange {
  HostServer* server = nullptr;
  std::string path;   // raw, still URL-encoded, without the query
  std::string query;  // raw text after '?'
  std::string method;
  std::string version;
  Clock::time_point start = Clock::now();
  bool begun = false;
  bool replied = false;
  bool tooLarge = false;
  bool overBudget = false;    // the body would pass --max-body-total
  std::uint64_t held = 0;     // bytes of the body budget this request holds
  std::uint64_t dropped = 0;  // body bytes read and thrown away
  std::uint64_t number = 0;   // 0-based, on its connection
  std::string user;           // the verified user, for the access log
  const MountedService* service = nullptr;
  bool pluginRan = false;  // the reply's status came from the plug-in's Run
  std::string methodName;  // decoded last path segment
  std::optional<Credentials> credentials;
  // The user table that verified the credentials (for /login's salt).
  std::shared_ptr<const CredentialCache::UserTable> table;
  std::string body;
  // A reply decided before the body arrived; sent once the body has been
  // read (and dropped), so that the connection can stay open.
  std::optional<Reply> pending;
};

// One per open connection (the socket context). headStart is when the
// connection began waiting for its next request head; inHead is true until
// that head is complete. inBody is true from then until the request's body
// is complete, which began at bodyStart and has brought bodyBytes so far.
// Those are guarded by the server's connectionsMutex_, except bodyBytes,
// which the connection's own thread adds to; the screen and the request
// count belong to the connection's thread.
struct HostServer::ConnectionState {
  MHD_socket fd = MHD_INVALID_SOCKET;
  ClientAddress address;  // as the connection limits count it
  Clock::time_point headStart = Clock::now();
  bool inHead = true;
  bool inBody = false;
  Clock::time_point bodyStart;
  std::atomic<std::uint64_t> bodyBytes{0};
  bool cutOff = false;             // shut down by the sweep or to make room
  bool evicted = false;            // shut down to make room for a newcomer
  std::vector<std::string> hosts;  // what HostsOf gives
  StreamScreen screen;             // sees the bytes before libmicrohttpd parses them
  void* tlsSession = nullptr;      // what the screen is tapped on for HTTPS
  std::uint64_t requests = 0;      // heads libmicrohttpd has handed over
};

struct HostCallbacks {
  static HostServer::ConnectionState* StateOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info != nullptr ? static_cast<HostServer::ConnectionState*>(info->socket_context)
                           : nullptr;
  }

  static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code) {
    auto* server = static_cast<HostServer*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* state = new HostServer::ConnectionState;
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      if (info != nullptr) state->fd = info->connect_fd;
      info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      state->address = ClientAddress::From(info != nullptr ? info->client_addr : nullptr);
      state->hosts = server->HostsOf(connection);
      TapConnection(connection, *state);
      *socketContext = state;
      server->metrics_.OpenConnections().fetch_add(1, std::memory_order_relaxed);
      std::lock_guard<std::mutex> lock(server->connectionsMutex_);
      server->connections_.insert(state);
      return;
    }
    // Called before libmicrohttpd closes the socket: once the state is out
    // of the set, the sweep can no longer touch the descriptor.
    auto* state = static_cast<HostServer::ConnectionState*>(*socketContext);
    *socketContext = nullptr;
    if (state == nullptr) return;
    UntapConnection(*state);
    server->metrics_.OpenConnections().fetch_sub(1, std::memory_order_relaxed);
    {
      std::lock_guard<std::mutex> lock(server->connectionsMutex_);
      server->connections_.erase(state);
      if (state->evicted) --server->evicting_;
    }
    server->limiter_->Release(state->address);
    delete state;
  }

  // Lets the connection's screen see what libmicrohttpd receives on it: the
  // socket's bytes, or with TLS the session's plain text.
  static void TapConnection(MHD_Connection* connection, HostServer::ConnectionState& state) {
    const MHD_ConnectionInfo* tls =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    if (tls != nullptr && tls->tls_session != nullptr) {
      state.tlsSession = tls->tls_session;
      TapTlsSession(state.tlsSession, &state.screen);
    } else if (state.fd != MHD_INVALID_SOCKET) {
      TapSocket(state.fd, &state.screen);
    }
  }

  static void UntapConnection(const HostServer::ConnectionState& state) {
    if (state.tlsSession != nullptr) {
      UntapTlsSession(state.tlsSession, &state.screen);
    } else if (state.fd != MHD_INVALID_SOCKET) {
      UntapSocket(state.fd, &state.screen);
    }
  }

  // The screen's refusal of request number (or of one before it), if any.
  static std::optional<Reply> ScreenedOut(MHD_Connection* connection, std::uint64_t number);

  static void HeadDone(HostServer& server, MHD_Connection* connection, bool done) {
    HostServer::ConnectionState* state = StateOf(connection);
    if (state == nullptr) return;
    std::lock_guard<std::mutex> lock(server.connectionsMutex_);
    state->inHead = !done;
    if (!done) {
      state->headStart = Clock::now();
      state->inBody = false;
    }
  }

  // Marks the start (started) or the end of the request body: its deadline
  // and minimum rate apply in between.
  static void BodyPhase(HostServer& server, MHD_Connection* connection, bool started) {
    HostServer::ConnectionState* state = StateOf(connection);
    if (state == nullptr) return;
    std::lock_guard<std::mutex> lock(server.connectionsMutex_);
    state->inBody = started;
    if (started) {
      state->bodyStart = Clock::now();
      state->bodyBytes.store(0, std::memory_order_relaxed);
    }
  }

  static void CountBody(MHD_Connection* connection, std::size_t bytes) {
    HostServer::ConnectionState* state = StateOf(connection);
    if (state != nullptr) state->bodyBytes.fetch_add(bytes, std::memory_order_relaxed);
  }

  static void* OnUri(void* cls, const char* uri, MHD_Connection*) {
    auto* server = static_cast<HostServer*>(cls);
    auto* x = new HostServer::Exchange;
    x->server = server;
    std::string_view raw = uri != nullptr ? uri : "";
    std::size_t q = raw.find('?');
    x->path = std::string(raw.substr(0, q));
    if (q != std::string_view::npos) x->query = std::string(raw.substr(q + 1));
    std::lock_guard<std::mutex> lock(server->activeMutex_);
    ++server->active_;
    return x;
  }

  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char*,
                              const char* method, const char* version, const char* uploadData,
                              std::size_t* uploadDataSize, void** context) {
    auto* server = static_cast<HostServer*>(cls);
    auto* x = static_cast<HostServer::Exchange*>(*context);
    if (x == nullptr) return MHD_NO;
    if (!x->begun) {
      x->begun = true;
      x->method = method != nullptr ? method : "";
      x->version = version != nullptr ? version : "";
      HeadDone(*server, connection, true);
      if (HostServer::ConnectionState* state = StateOf(connection)) x->number = state->requests++;
      const int result = server->Begin(connection, *x);
      if (!x->replied) BodyPhase(*server, connection, true);
      return static_cast<MHD_Result>(result);
    }
    // A body that the screen refused (a broken chunk) never completes a
    // request: libmicrohttpd can no longer send a reply here, so the
    // connection closes.
    if (ScreenedOut(connection, x->number)) {
      LogLine("closing the connection of " + LogSafe(x->method) + " " + LogSafe(x->path) +
              ": invalid chunked body");
      return MHD_NO;
    }
    if (*uploadDataSize > 0) {
      CountBody(connection, *uploadDataSize);
      if (x->replied || x->pending || x->tooLarge || x->overBudget) {
        // Nobody reads this body; past the size limit the connection is
        // dropped rather than kept busy.
        x->dropped += *uploadDataSize;
        *uploadDataSize = 0;
        return x->dropped > server->options_.maxBody ? MHD_NO : MHD_YES;
      }
      {
        std::uint64_t size = x->body.size() + *uploadDataSize;
        if (size > server->options_.maxBody) {
          x->tooLarge = true;
        } else if (size > x->held && !server->HoldBody(*x, size)) {
          x->overBudget = true;
        } else {
          x->body.append(uploadData, *uploadDataSize);
        }
        if (x->tooLarge || x->overBudget) {
          std::string().swap(x->body);
          server->ReleaseBody(*x);
        }
      }
      *uploadDataSize = 0;
      return MHD_YES;
    }
    if (x->replied) return MHD_YES;
    BodyPhase(*server, connection, false);
    if (x->pending) {
      return static_cast<MHD_Result>(Respond(connection, *x, std::move(*x->pending)));
    }
    return static_cast<MHD_Result>(server->Serve(connection, *x));
  }

  static void OnCompleted(void* cls, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode) {
    auto* server = static_cast<HostServer*>(cls);
    auto* x = static_cast<HostServer::Exchange*>(*context);
    *context = nullptr;
    if (x == nullptr) return;
    HeadDone(*server, connection, false);
    server->ReleaseBody(*x);
    delete x;
    std::lock_guard<std::mutex> lock(server->activeMutex_);
    --server->active_;
    server->activeChanged_.notify_all();
  }

  // A refusal the head decides (credentials, origin): sent at once, the
  // body is never read, and the connection closes after it. A 429 (an
  // address over its failure budget) leaves after a pause, without holding
  // a request thread meanwhile.
  static int RefuseAtHead(MHD_Connection* connection, HostServer::Exchange& x, Reply reply) {
    const bool throttled = reply.status == 429;
    const int queued = Respond(connection, x, std::move(reply), true);
    if (throttled && queued == MHD_YES) {
      MHD_suspend_connection(connection);
      x.server->tarpit_.Hold(connection, Clock::now() + kThrottledPause);
    }
    return queued;
  }

  static int Defer(HostServer::Exchange& x, Reply reply) {
    x.pending = std::move(reply);
    return MHD_YES;
  }

  // Sends reply (and closes the connection after it when close is set) and
  // writes the access-log line.
  static int Respond(MHD_Connection* connection, HostServer::Exchange& x, Reply reply,
                     bool close = false) {
    x.replied = true;
    if (reply.status < 100 || reply.status > 599) {
      LogLine("error: " + LogSafe(x.path) + ": invalid HTTP status " +
              std::to_string(reply.status) + "; answering 500");
      reply = Reply{};
      reply.status = 500;
      reply.headers.emplace_back("Reason-Phrase", "Internal server error");
    }
    std::string reason;
    for (const auto& [name, value] : reply.headers) {
      if (strcasecmp(name.c_str(), "Reason-Phrase") == 0) reason = value;
    }
    for (char& c : reason) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    if (reply.status >= 400 && reply.body.empty()) {
      // A bare status shows nothing in a plain client; say it in words.
      const char* standard = MHD_get_reason_phrase_for(static_cast<unsigned>(reply.status));
      reply.body =
          (!reason.empty() ? reason : std::string(standard != nullptr ? standard : "")) + "\n";
      reply.contentType = "text/plain; charset=utf-8";
    }
    MHD_Response* response = MHD_create_response_from_buffer(
        reply.body.size(), reply.body.empty() ? nullptr : reply.body.data(), MHD_RESPMEM_MUST_COPY);
    if (response == nullptr) return MHD_NO;
    for (auto& [name, value] : reply.headers) {
      bool validName = !name.empty();
      for (char c : name) validName = validName && IsTokenChar(c);
      if (!validName || IsReservedHeader(name)) {
        LogLine("warning: " + LogSafe(x.path) + ": header '" + LogSafe(name) + "' dropped");
        continue;
      }
      for (char& c : value) {
        if (c == '\r' || c == '\n') c = ' ';
      }
      MHD_add_response_header(response, name.c_str(), value.c_str());
    }
    if (!reply.contentType.empty()) {
      for (char& c : reply.contentType) {
        if (c == '\r' || c == '\n') c = ' ';
      }
      MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.c_str());
    }
    if (close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(reply.status), response);
    MHD_destroy_response(response);

    double ms = std::chrono::duration<double, std::milli>(Clock::now() - x.start).count();
    char size[64];
    std::snprintf(size, sizeof size, " %zu %.3fms", reply.body.size(), ms);
    LogLine("access: " + LogSafe(x.method) + " " + LogSafe(x.path) + " " +
            std::to_string(reply.status) + " " + (x.user.empty() ? "-" : LogSafe(x.user)) + " " +
            (reason.empty() ? "-" : LogQuoted(reason)) + size);
    x.server->metrics_.CountRequest(x.service != nullptr ? std::string_view(x.service->name)
                                    : x.path == "/login" || x.path == "/metrics"
                                        ? HostMetrics::kHostService
                                        : HostMetrics::kNoService,
                                    x.methodName, x.pluginRan, reply.status, ms / 1000);
    return queued;
  }
};

namespace {

Reply SimpleReply(int status, const char* reason = nullptr) {
  Reply r;
  r.status = status;
  if (reason != nullptr) r.headers.emplace_back("Reason-Phrase", reason);
  return r;
}

}  // namespace

std::optional<Reply> HostCallbacks::ScreenedOut(MHD_Connection* connection, std::uint64_t number) {
  const HostServer::ConnectionState* state = StateOf(connection);
  if (state == nullptr) return std::nullopt;
  const std::optional<StreamScreen::Refusal>& refused = state->screen.Refused();
  if (!refused || refused->request > number) return std::nullopt;
  return SimpleReply(refused->status, refused->reason.c_str());
}

namespace {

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

std::string UserDataDir() { return zorv::qor::osdep::AuthLibraryDir() + "/data"; }

// Full password checks (key derivations) running at once, whatever the
// number of request threads.
constexpr unsigned kSlowChecks = 4;

// TLS 1.2 and 1.3 only. TLS 1.3 keeps GnuTLS's default suites; TLS 1.2 is
// held to forward-secret key exchanges (no static RSA) and AEAD ciphers (no
// CBC with SHA-1 or SHA-2 MACs), so that every suite either version can
// agree on is of the TLS 1.3 kind.
constexpr const char* kTlsPriorities =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2:-RSA:-MAC-ALL:+AEAD";

// What a plug-in without a service manager answers with 503.
constexpr const char* kManagerCommands =
    "GetAllUserServices, the service commands (Service?Command=...), GetWSAPIKey and "
    "SetWSAPIKey";

// Reads a whole (small) file; option names the command-line option for the
// message. Throws std::runtime_error when it cannot be read.
std::string ReadWholeFile(const std::string& path, const char* option) {
  constexpr std::streamsize kMaxSize = 1 << 20;
  std::ifstream in(path, std::ios::binary);
  std::string text;
  if (in) {
    text.resize(static_cast<std::size_t>(kMaxSize) + 1);
    in.read(text.data(), kMaxSize + 1);
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  if (!in && !in.eof()) throw std::runtime_error(std::string(option) + ": cannot read " + path);
  if (text.empty() || text.size() > static_cast<std::size_t>(kMaxSize)) {
    throw std::runtime_error(std::string(option) + ": " + path + " is empty or too large");
  }
  return text;
}

// The threads that serve requests may have started with signals blocked
// (whoever created them); a tool a plug-in starts from here would inherit
// that mask. Cleared once per thread, before its first Run.
void ClearSignalMaskOnce() {
  thread_local bool cleared = false;
  if (cleared) return;
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  cleared = true;
}

void WipeString(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// The daemon's own connection limit: it is shared out over the request
// threads, and a connection lands on the thread its descriptor number
// picks, so each thread's share must hold every connection the accepting
// thread admits, twice over for those closed but not yet cleaned up.
intptr_t DaemonConnectionLimit(unsigned connections, unsigned threads) {
  return static_cast<intptr_t>(connections) * 2 * std::max(1u, threads);
}

// The answer to a connection refused by a connection limit.
std::string RefusalReply(bool total) {
  const std::string text = total ? "Too many open connections; try again later"
                                 : "Too many open connections from your address; close some of "
                                   "them or try again later";
  const std::string body = text + "\n";
  return "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nRetry-After: 1\r\n"
         "Reason-Phrase: " +
         text + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Closes a connection after a reply without reading the request: what the
// client has sent so far is read away first (within reason), so that the
// close does not reset the connection and take the reply with it.
void CloseAfterReply(int fd) {
  ::shutdown(fd, SHUT_WR);
  char discard[4096];
  for (int i = 0; i < 4; ++i) {
    const ssize_t n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
    if (n <= 0 && !(n < 0 && errno == EINTR)) break;
  }
  ::close(fd);
}

MHD_Result CollectFraming(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* head = static_cast<HeadFraming*>(cls);
  if (key == nullptr) return MHD_YES;
  std::string text = value != nullptr ? value : "";
  if (strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0) {
    head->contentLength.push_back(std::move(text));
  } else if (strcasecmp(key, MHD_HTTP_HEADER_TRANSFER_ENCODING) == 0) {
    head->transferEncoding.push_back(std::move(text));
  } else if (strcasecmp(key, MHD_HTTP_HEADER_HOST) == 0) {
    head->host.push_back(std::move(text));
  } else if (strcasecmp(key, MHD_HTTP_HEADER_AUTHORIZATION) == 0) {
    head->authorization.push_back(std::move(text));
  }
  return MHD_YES;
}

}  // namespace

HostServer::HostServer(const HostOptions& options, std::vector<MountedService> services,
                       ws::zorvws::SysAdminManager& manager)
    : options_(options),
      services_(std::move(services)),
      manager_(manager),
      tarpit_([](void* connection) {
        MHD_resume_connection(static_cast<MHD_Connection*>(connection));
      }),
      credentials_(UserDataDir(), std::chrono::seconds(options.authCacheSeconds), kSlowChecks,
                   [](const std::string& error) { LogLine("error: user table: " + error); }) {
  for (const std::string& origin : options_.allowedOrigins) {
    if (std::optional<std::string> canonical = CanonicalOrigin(origin)) {
      allowedOrigins_.push_back(*canonical);
    }
  }
  for (const std::string& host : options_.allowedHosts) {
    if (std::optional<std::string> canonical = CanonicalHost(host)) {
      allowedHosts_.push_back(*canonical);
    }
  }
}

std::vector<std::string> HostServer::HostsOf(MHD_Connection* connection) const {
  std::vector<std::string> hosts = allowedHosts_;
  // The address the client connected to is the listening address, or for
  // a listener on every address the one the client chose.
  std::string local = options_.address;
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  sockaddr_storage bound{};
  socklen_t length = sizeof bound;
  if (info != nullptr &&
      getsockname(info->connect_fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
    char shown[INET6_ADDRSTRLEN] = "";
    const void* raw =
        bound.ss_family == AF_INET6
            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&bound)->sin6_addr)
            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&bound)->sin_addr);
    if (inet_ntop(bound.ss_family, raw, shown, sizeof shown) != nullptr) local = shown;
  }
  if (std::optional<std::string> canonical = CanonicalHost(local)) hosts.push_back(*canonical);
  if (IsLoopbackAddress(local)) hosts.emplace_back("localhost");
  return hosts;
}

HostServer::~HostServer() {
  StopSweeper();
  if (acceptor_) acceptor_->Stop();
  if (daemon_ != nullptr) {
    tarpit_.ReleaseAll();  // the daemon must not stop with connections suspended
    MHD_stop_daemon(daemon_);
  }
  WipeString(tlsKey_);
}

void HostServer::InitPlugins() {
  RunGateClosed closed(lifecycle_);
  for (MountedService& s : services_) {
    try {
      s.plugin->Init();
    } catch (const std::exception& e) {
      LogLine("error: " + s.name + ": Init raised: " + e.what());
    } catch (...) {
      LogLine("error: " + s.name + ": Init raised an unknown exception");
    }
    std::string failure;
    try {
      s.plugin->SetManager(&manager_);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "an unknown exception";
    }
    if (!failure.empty()) {
      LogLine("error: " + s.name + ": SetSysAdminManager raised: " + failure);
      LogLine("warning: " + s.name + " has no service manager: " + kManagerCommands +
              " will answer 503");
    }
  }
}

unsigned HostServer::FitConnectionsToFileLimit() {
  // Beside the connections: the listening socket, the event descriptors of
  // each thread, the log, the plug-ins' own files and the tools they start.
  const rlim_t reserve = 64 + 4 * static_cast<rlim_t>(options_.threads);
  const rlim_t wanted = static_cast<rlim_t>(options_.maxConnections) + reserve;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return options_.maxConnections;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = wanted;
    if (raised.rlim_max != RLIM_INFINITY && raised.rlim_max < wanted) raised.rlim_max = wanted;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      // Without the right to raise the hard limit, go as far as it allows.
      raised.rlim_max = limit.rlim_max;
      raised.rlim_cur = limit.rlim_max;
      if (setrlimit(RLIMIT_NOFILE, &raised) != 0) raised.rlim_cur = limit.rlim_cur;
    }
    limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return options_.maxConnections;
  unsigned fitted =
      limit.rlim_cur > reserve + 1 ? static_cast<unsigned>(limit.rlim_cur - reserve) : 1;
  LogLine("warning: the limit on open files (" + std::to_string(limit.rlim_cur) + ") allows only " +
          std::to_string(fitted) + " connections, not " + std::to_string(options_.maxConnections));
  return fitted;
}

void HostServer::HandOver(int fd, const sockaddr* address, socklen_t length) {
  const ClientAddress from = ClientAddress::From(address);
  ConnectionLimiter::Verdict verdict = limiter_->Admit(from);
  if (verdict == ConnectionLimiter::Verdict::kTotalLimit) {
    // Connections from many addresses that hold their slots by sending
    // nothing (or a byte now and then) would otherwise lock everyone else
    // out until their head deadline: the one that has waited longest makes
    // room for the newcomer.
    if (const unsigned extra = EvictStalestHead(from); extra > 0)
      verdict = limiter_->Admit(from, extra);
  }
  if (verdict != ConnectionLimiter::Verdict::kAdmitted) {
    RefuseConnection(fd, verdict);
    return;
  }
  // MHD_add_connection closes the descriptor itself when it fails.
  if (MHD_add_connection(daemon_, fd, address, length) != MHD_YES) limiter_->Release(from);
  LogRefusals(false);
}

unsigned HostServer::EvictionCap() const { return std::max(1u, limiter_->Total() / 16); }

unsigned HostServer::EvictStalestHead(const ClientAddress& from) {
  const Clock::time_point now = Clock::now();
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  if (evicting_ >= EvictionCap()) return evicting_;
  const ConnectionLimiter::Counts counts = limiter_->ByAddress();
  // A newcomer from an address that holds about as many as any other
  // (an attacker's next connection, most often) is refused without a scan.
  unsigned most = 0;
  for (const auto& [address, n] : counts) most = std::max(most, n);
  auto it = counts.find(from);
  if (it != counts.end() && most <= it->second + 1) return evicting_;
  std::vector<ConnectionState*> states;
  std::vector<WaitingConnection> waiting;
  for (ConnectionState* state : connections_) {
    if (state->cutOff || !state->inHead || now - state->headStart < kEvictAfter) continue;
    states.push_back(state);
    waiting.push_back({state->address, state->headStart});
  }
  if (std::optional<std::size_t> i = ChooseEviction(waiting, counts, from)) {
    ConnectionState* stalest = states[*i];
    // As in CutOff: libmicrohttpd closes the descriptor once it sees the
    // shutdown, after the state has left the set.
    stalest->cutOff = true;
    stalest->evicted = true;
    ++evicting_;
    ++evicted_;
    if (stalest->fd != MHD_INVALID_SOCKET) shutdown(stalest->fd, SHUT_RDWR);
  }
  return evicting_;
}

void HostServer::RefuseConnection(int fd, ConnectionLimiter::Verdict verdict) {
  const bool total = verdict == ConnectionLimiter::Verdict::kTotalLimit;
  // A TLS client could not read a plain answer; it only sees the close.
  if (!options_.tlsCert) {
    const std::string reply = RefusalReply(total);
    // A new socket's send buffer is empty: the reply leaves in one write.
    ssize_t sent;
    do {
      sent = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    CloseAfterReply(fd);
  } else {
    ::close(fd);
  }
  ++(total ? refusedAtTotal_ : refusedAtAddress_);
  LogRefusals(false);
}

void HostServer::LogRefusals(bool now) {
  if (refusedAtTotal_ == 0 && refusedAtAddress_ == 0 && evicted_ == 0) return;
  const Clock::time_point time = Clock::now();
  if (!now && time - refusalLogged_ < std::chrono::seconds(1)) return;
  refusalLogged_ = time;
  if (evicted_ > 0) {
    LogLine("closed " + std::to_string(evicted_) +
            " connection(s) that had waited longest for a request head, to make room for new "
            "ones at the limit of " +
            std::to_string(limiter_->Total()) + " open connections (--max-connections)");
    evicted_ = 0;
  }
  if (refusedAtTotal_ == 0 && refusedAtAddress_ == 0) return;
  std::string line =
      "refused " + std::to_string(refusedAtTotal_ + refusedAtAddress_) + " connection(s):";
  if (refusedAtTotal_ > 0) {
    line += " " + std::to_string(refusedAtTotal_) + " at the limit of " +
            std::to_string(limiter_->Total()) + " open connections (--max-connections)";
  }
  if (refusedAtAddress_ > 0) {
    line += std::string(refusedAtTotal_ > 0 ? "," : "") + " " + std::to_string(refusedAtAddress_) +
            " from an address at its limit of " + std::to_string(limiter_->PerAddress()) +
            " (--max-connections-per-address)";
  }
  LogLine(line);
  refusedAtTotal_ = 0;
  refusedAtAddress_ = 0;
}

void HostServer::Start() {
  if (options_.tlsCert) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
      throw std::runtime_error("this libmicrohttpd has no TLS support");
    }
    tlsCert_ = ReadWholeFile(*options_.tlsCert, "--tls-cert");
    tlsKey_ = ReadWholeFile(*options_.tlsKey, "--tls-key");
  }
  InitPlugins();
  if (!options_.consoleDir.empty()) {
    std::vector<std::string> problems;
    console_ = StaticFiles::Load(options_.consoleDir, problems);
    for (const std::string& p : problems) LogLine("warning: console: " + p);
    if (console_.Find("/") == nullptr) {
      LogLine("warning: no console at " + options_.consoleDir + " (index.html missing)");
    }
  }
  unsigned connectionLimit = FitConnectionsToFileLimit();

  // Connections come from the accepting thread (MHD_add_connection), which
  // spreads them over the request threads and keeps the connection limits.
  acceptor_ = std::make_unique<Acceptor>(options_.address, options_.port, LogLine);
  limiter_ =
      std::make_unique<ConnectionLimiter>(connectionLimit, options_.maxConnectionsPerAddress);
  // epoll: the number of connections is not bounded by FD_SETSIZE.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ITC |
                   MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
  if (options_.tlsCert) flags |= MHD_USE_TLS;

  auto uriCallback = &HostCallbacks::OnUri;
  auto completedCallback = &HostCallbacks::OnCompleted;
  auto connectionCallback = &HostCallbacks::OnConnection;
  auto logger = &MhdLogger;
  std::vector<MHD_OptionItem> items = {
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(logger), nullptr},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(uriCallback), this},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(completedCallback), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(connectionCallback), this},
      // Idle time while a body or a reply is under way; the request head has
      // its own, stricter deadline (SweepHeads).
      {MHD_OPTION_CONNECTION_TIMEOUT, 60, nullptr},
      // The limits are the accepting thread's (HandOver); the daemon's own
      // must never be reached.
      {MHD_OPTION_CONNECTION_LIMIT, DaemonConnectionLimit(connectionLimit, options_.threads),
       nullptr},
  };
  if (options_.tlsCert) {
    items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tlsCert_.data()});
    items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tlsKey_.data()});
    items.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>(kTlsPriorities)});
  }
  // With one thread the daemon's own polling thread serves the requests.
  if (options_.threads > 1) {
    items.push_back(
        {MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(options_.threads), nullptr});
  }
  items.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, &HostCallbacks::OnRequest, this,
                             MHD_OPTION_ARRAY, items.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    acceptor_.reset();
    throw std::runtime_error("cannot start serving on " + options_.address + ":" +
                             std::to_string(options_.port));
  }
  port_ = acceptor_->Port();
  acceptor_->Start(
      [this](int fd, const sockaddr* address, socklen_t length) { HandOver(fd, address, length); });
  std::string shown = options_.address.find(':') != std::string::npos ? "[" + options_.address + "]"
                                                                      : options_.address;
  listenHost_ = shown + ":" + std::to_string(port_);

  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    sweeping_ = true;
  }
  sweeper_ = std::thread([this] { SweepHeads(); });
}

void HostServer::Reinit() {
  LogLine("reloading: calling Init of every service again");
  InitPlugins();
  // Tests wait for this line before they use the reloaded services.
  LogLine("reloaded");
}

void HostServer::StopSweeper() {
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    sweeping_ = false;
  }
  sweepWake_.notify_all();
  if (sweeper_.joinable()) sweeper_.join();
}

void HostServer::Stop(int drainSeconds) {
  if (daemon_ == nullptr) return;
  // No new connection from here on: later attempts are refused.
  acceptor_->Stop();
  LogRefusals(true);
  {
    std::unique_lock<std::mutex> lock(activeMutex_);
    if (!activeChanged_.wait_for(lock, std::chrono::seconds(drainSeconds),
                                 [this] { return active_ == 0; })) {
      LogLine("warning: " + std::to_string(active_) + " request(s) still running at shutdown");
    }
  }
  StopSweeper();
  tarpit_.ReleaseAll();  // the daemon must not stop with connections suspended
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  acceptor_.reset();
  RunGateClosed closed(lifecycle_);
  for (MountedService& s : services_) {
    try {
      s.plugin->Finalize();
    } catch (const std::exception& e) {
      LogLine("error: " + s.name + ": Finalize raised: " + e.what());
    } catch (...) {
      LogLine("error: " + s.name + ": Finalize raised an unknown exception");
    }
  }
}

HostServer::BodyVerdict HostServer::CheckBody(const ConnectionState& state,
                                              Clock::time_point now) const {
  const Clock::duration elapsed = now - state.bodyStart;
  if (elapsed >= std::chrono::seconds(options_.bodyTimeoutSeconds)) return BodyVerdict::kOverdue;
  if (options_.bodyMinRate == 0 || elapsed <= kBodyRateGrace) return BodyVerdict::kInTime;
  const double owed = std::chrono::duration<double>(elapsed - kBodyRateGrace).count() *
                      static_cast<double>(options_.bodyMinRate);
  return static_cast<double>(state.bodyBytes.load(std::memory_order_relaxed)) < owed
             ? BodyVerdict::kTooSlow
             : BodyVerdict::kInTime;
}

void HostServer::CutOff(std::vector<ConnectionState*>& states, const std::string& why) {
  if (states.empty()) return;
  // Logged first, so that a client that sees the close finds the line.
  LogLine("closing " + std::to_string(states.size()) + " connection(s) " + why);
  for (ConnectionState* state : states) {
    // The descriptor stays open until libmicrohttpd sees the shutdown and
    // closes the connection, which takes the state out of the set first
    // (under connectionsMutex_, held by the caller), so it cannot have been
    // reused here.
    state->cutOff = true;
    if (state->fd != MHD_INVALID_SOCKET) shutdown(state->fd, SHUT_RDWR);
  }
  states.clear();
}

void HostServer::SweepHeads() {
  const auto timeout = std::chrono::seconds(options_.headerTimeoutSeconds);
  const auto interval = std::min<Clock::duration>(
      std::chrono::seconds(1),
      std::min(timeout, std::chrono::seconds(options_.bodyTimeoutSeconds)) / 4);
  std::unique_lock<std::mutex> lock(connectionsMutex_);
  while (sweeping_) {
    sweepWake_.wait_for(lock, interval, [this] { return !sweeping_; });
    if (!sweeping_) break;
    Clock::time_point now = Clock::now();
    std::vector<ConnectionState*> overdue;
    std::vector<ConnectionState*> bodyOverdue;
    std::vector<ConnectionState*> bodyTooSlow;
    for (ConnectionState* state : connections_) {
      if (state->cutOff) continue;
      if (state->inHead && now - state->headStart >= timeout) {
        overdue.push_back(state);
      } else if (state->inBody) {
        const BodyVerdict verdict = CheckBody(*state, now);
        if (verdict == BodyVerdict::kOverdue) bodyOverdue.push_back(state);
        if (verdict == BodyVerdict::kTooSlow) bodyTooSlow.push_back(state);
      }
    }
    CutOff(overdue, "that did not send a request head within " +
                        std::to_string(options_.headerTimeoutSeconds) + " s");
    CutOff(bodyOverdue, "that did not send a request body within " +
                            std::to_string(options_.bodyTimeoutSeconds) + " s");
    CutOff(bodyTooSlow, "that sent a request body slower than " +
                            std::to_string(options_.bodyMinRate) + " bytes/s");
  }
}

bool HostServer::HoldBody(Exchange& x, std::uint64_t size) {
  if (size <= x.held) return true;
  const std::uint64_t bytes = size - x.held;
  std::uint64_t held = bodiesHeld_.load();
  do {
    if (bytes > options_.maxBodyTotal || held > options_.maxBodyTotal - bytes) return false;
  } while (!bodiesHeld_.compare_exchange_weak(held, held + bytes));
  if (x.held == 0) metrics_.BodiesHeld().fetch_add(1, std::memory_order_relaxed);
  metrics_.BodyBytesHeld().fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
  x.held = size;
  return true;
}

void HostServer::ReleaseBody(Exchange& x) {
  if (x.held == 0) return;
  bodiesHeld_.fetch_sub(x.held);
  metrics_.BodiesHeld().fetch_sub(1, std::memory_order_relaxed);
  metrics_.BodyBytesHeld().fetch_sub(static_cast<std::int64_t>(x.held), std::memory_order_relaxed);
  x.held = 0;
}

// The console's files hold no data: the page that asks for the credentials
// has to load without them.
bool HostServer::ServedWithoutCredentials(std::string_view path) {
  return StaticFiles::IsConsolePath(path);
}

std::optional<Reply> HostServer::CheckCredentials(
    MHD_Connection* connection, const Credentials& credentials,
    std::shared_ptr<const CredentialCache::UserTable>* table) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  const ClientAddress address = ClientAddress::From(info != nullptr ? info->client_addr : nullptr);
  const Clock::time_point now = Clock::now();
  auto throttled = [&](std::chrono::seconds wait) {
    metrics_.CountThrottled();
    Reply r = SimpleReply(429, "Too many failed logins");
    r.headers.emplace_back("Retry-After", std::to_string(wait.count()));
    return r;
  };
  // An address over its budget is refused even credentials that are
  // remembered: otherwise the cache would answer its guesses at full speed.
  if (std::optional<std::chrono::seconds> wait = failures_.RetryAfter(address, now)) {
    return throttled(*wait);
  }
  std::optional<CredentialCache::Verdict> verdict =
      credentials_.Lookup(credentials.user, credentials.password, now);
  std::optional<std::chrono::seconds> refusedFor;
  if (!verdict) {
    verdict = credentials_.Check(credentials.user, credentials.password, now, [&] {
      refusedFor = failures_.Charge(address, now);
      return !refusedFor;
    });
    if (verdict->refused) return throttled(*refusedFor);
    if (verdict->valid && !verdict->remembered) failures_.Refund(address, now);
  }
  if (verdict->remembered) metrics_.CountCacheHit();
  if (!verdict->valid) {
    metrics_.CountAuthFailure();
    return Unauthorized();
  }
  // Its later typos are not lumped in with a flood from elsewhere.
  failures_.Trust(address, now);
  if (table != nullptr) *table = verdict->table;
  return std::nullopt;
}

int HostServer::Begin(MHD_Connection* connection, Exchange& x) {
  // 1. Framing: a head that two parsers could read differently is never
  // served, and the connection is not trusted for another request. The
  // screen saw the raw bytes; libmicrohttpd's reading of them follows.
  if (std::optional<Reply> refused = HostCallbacks::ScreenedOut(connection, x.number)) {
    return HostCallbacks::Respond(connection, x, std::move(*refused), true);
  }
  HeadFraming head;
  head.version = x.version;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, &CollectFraming, &head);
  if (std::optional<FramingRefusal> refusal = CheckFraming(head)) {
    return HostCallbacks::Respond(connection, x,
                                  SimpleReply(refusal->status, refusal->reason.c_str()), true);
  }
  // CheckFraming admitted at most 19 digits: the value fits.
  std::uint64_t announced = 0;
  if (!head.contentLength.empty()) {
    announced = std::strtoull(head.contentLength[0].c_str(), nullptr, 10);
  }

  // 2. Cross-site: a browser may carry cached credentials into a request
  // another site's page makes; in this protocol even a GET changes state.
  // First the Host must name this server: a page of another site whose name
  // has been pointed at this address (DNS rebinding) is same-origin with
  // itself as far as the browser can tell, but its Host gives it away. The
  // server's own origins are then those of every name it answers to.
  const char* hostHeader =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
  const HostServer::ConnectionState* state = HostCallbacks::StateOf(connection);
  std::vector<std::string> stateless;  // for a connection without state (not expected)
  const std::vector<std::string>& hosts =
      state != nullptr ? state->hosts : (stateless = HostsOf(connection));
  if (hostHeader != nullptr && !IsAllowedHost(hostHeader, hosts)) {
    return HostCallbacks::Respond(connection, x, Misdirected(), true);
  }
  const char* secFetchSite =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Sec-Fetch-Site");
  const char* origin =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN);
  // The console's own files are the exception: they hold no data and change
  // nothing, and a link from another site's page may lead to them.
  const bool consoleFile =
      StaticFiles::IsConsolePath(x.path) && (x.method == "GET" || x.method == "HEAD");
  if (!consoleFile &&
      IsCrossSite(secFetchSite, origin,
                  origin != nullptr ? OwnOrigins(Scheme(), hostHeader, listenHost_, hosts)
                                    : std::vector<std::string>(),
                  allowedOrigins_)) {
    return HostCallbacks::RefuseAtHead(connection, x,
                                       SimpleReply(403, "Cross-origin request refused"));
  }

  // 3. A body announced past the limit is refused before anyone reads it.
  if (announced > options_.maxBody) {
    return HostCallbacks::Respond(connection, x, SimpleReply(413, "Request body too large"), true);
  }

  // 4. Credentials, before routing: which services exist is no business of
  // a caller without them.
  const char* authorization =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  if (authorization != nullptr) {
    x.credentials = ParseBasicAuthorization(authorization);
    std::optional<Reply> refused =
        x.credentials ? CheckCredentials(connection, *x.credentials, &x.table) : Unauthorized();
    if (refused) {
      x.credentials.reset();
      return HostCallbacks::RefuseAtHead(connection, x, std::move(*refused));
    }
    x.user = x.credentials->user;
  } else if (!options_.allowAnonymous && !ServedWithoutCredentials(x.path)) {
    return HostCallbacks::RefuseAtHead(connection, x, Unauthorized());
  }

  // 5. Routing.
  if (StaticFiles::IsConsolePath(x.path)) return ServeConsole(connection, x);
  // The host's own paths answer GET only.
  const bool ownPath = x.path == "/login" || x.path == "/metrics";
  if (ownPath && x.method != "GET") {
    Reply r = SimpleReply(405, "Method not allowed");
    r.headers.emplace_back("Allow", "GET");
    return HostCallbacks::Defer(x, std::move(r));
  }
  if (x.path == "/login") return Login(x);
  if (x.path == "/metrics") return Metrics(x);
  // /<Service>/.../<Method>
  std::string_view path = x.path;
  std::size_t serviceEnd = path.size() > 1 ? path.find('/', 1) : std::string_view::npos;
  std::string_view serviceName;
  std::string_view lastSegment;
  if (!path.empty() && path.front() == '/' && serviceEnd != std::string_view::npos) {
    serviceName = path.substr(1, serviceEnd - 1);
    lastSegment = path.substr(path.rfind('/') + 1);
  }
  std::string service = UrlDecode(serviceName, false);
  for (const MountedService& s : services_) {
    if (!serviceName.empty() && s.name == service) x.service = &s;
  }
  if (x.service == nullptr || lastSegment.empty()) {
    return HostCallbacks::Defer(x, SimpleReply(404, "Not found"));
  }
  x.methodName = UrlDecode(lastSegment, false);

  if (x.method != "GET" && x.method != "POST") {
    Reply r = SimpleReply(405, "Method not allowed");
    r.headers.emplace_back("Allow", "GET, POST");
    return HostCallbacks::Defer(x, std::move(r));
  }

  // 6. The announced body must fit into what all requests may hold at once;
  // it is reserved now, before a byte of it is read. A chunked body reserves
  // as it grows.
  if (announced > 0) {
    if (!HoldBody(x, announced)) {
      return HostCallbacks::Respond(connection, x,
                                    SimpleReply(503, "Too many request bodies in progress"), true);
    }
    // The body is collected in one buffer of the announced size (at most
    // the limit), not regrown and copied chunk after chunk.
    x.body.reserve(static_cast<std::size_t>(announced));
  }
  return MHD_YES;
}

int HostServer::ServeConsole(MHD_Connection* connection, Exchange& x) {
  if (x.method != "GET" && x.method != "HEAD") {
    Reply r = SimpleReply(405, "Method not allowed");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return HostCallbacks::Defer(x, std::move(r));
  }
  const StaticFile* file = console_.Find(x.path);
  if (file == nullptr) return HostCallbacks::Defer(x, SimpleReply(404, "Not found"));
  Reply r;
  r.headers.emplace_back("ETag", file->etag);
  r.headers.emplace_back("Cache-Control", "no-cache");
  // The page loads nothing from elsewhere and runs no inline script, and no
  // other site may frame it.
  r.headers.emplace_back("Content-Security-Policy",
                         "default-src 'self'; img-src 'self' data: blob:; object-src 'none'; "
                         "base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  const char* known =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_IF_NONE_MATCH);
  if (known != nullptr && file->etag == known) {
    r.status = 304;
    return HostCallbacks::Defer(x, std::move(r));
  }
  r.contentType = file->contentType;
  r.body = file->body;
  return HostCallbacks::Defer(x, std::move(r));
}

int HostServer::Login(Exchange& x) {
  if (!x.credentials || !x.table) return HostCallbacks::Defer(x, Unauthorized());
  std::optional<std::string> salt = x.table->SaltBase64(x.credentials->user);
  if (!salt) return HostCallbacks::Defer(x, Unauthorized());
  Reply r;
  r.contentType = "application/json";
  r.body = "{\"user\":" + zorv::qor::JsonString(x.credentials->user) +
           ",\"salt\":" + zorv::qor::JsonString(*salt) + "}";
  return HostCallbacks::Defer(x, std::move(r));
}

int HostServer::Metrics(Exchange& x) {
  // Credentials are required here even with --allow-anonymous.
  if (!x.credentials) return HostCallbacks::Defer(x, Unauthorized());
  Reply r;
  r.contentType = "text/plain; version=0.0.4; charset=utf-8";
  r.body = metrics_.Render();
  return HostCallbacks::Defer(x, std::move(r));
}

int HostServer::Serve(MHD_Connection* connection, Exchange& x) {
  if (x.tooLarge) {
    return HostCallbacks::Respond(connection, x, SimpleReply(413, "Request body too large"));
  }
  if (x.overBudget) {
    return HostCallbacks::Respond(connection, x,
                                  SimpleReply(503, "Too many request bodies in progress"));
  }
  std::optional<FormFields> form;
  bool urlEncoded = false;
  if (x.method == "POST") {
    const char* type =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    if (type != nullptr) {
      if (IsUrlEncodedForm(type)) {
        urlEncoded = true;
      } else if (std::optional<std::string> boundary = MultipartBoundary(type)) {
        form = ParseMultipart(x.body, *boundary);
      }
    }
  }
  // A URL-encoded form is split once; its values are decoded from the body
  // only when the plug-in reads them.
  std::optional<Request> held;
  if (urlEncoded) {
    held.emplace(x.service->descriptor, x.methodName, ParseUrlEncoded(x.query), UrlEncodedBody{},
                 std::move(x.body));
  } else {
    held.emplace(x.service->descriptor, x.methodName, ParseUrlEncoded(x.query), std::move(form),
                 std::move(x.body));
  }
  Request& request = *held;
  if (x.credentials) request.SetUser(x.credentials->user, x.credentials->password);
  x.credentials.reset();

  ClearSignalMaskOnce();
  Reply reply;
  {
    RunGateScope inside(lifecycle_);
    ConnectionScope scope(request);
    std::string failure;
    try {
      x.service->plugin->Run(&request, scope.Id());
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
    if (failure.empty()) {
      reply = request.TakeReply();
      x.pluginRan = true;
    } else {
      LogLine("error: " + x.service->name + "/" + LogSafe(x.methodName) +
              ": Run raised: " + failure);
      reply = SimpleReply(500, "Internal server error");
    }
  }
  // The body is gone with the request; its share of the budget is free
  // before the reply leaves, so a client that has the reply can count on it.
  held.reset();
  ReleaseBody(x);
  return HostCallbacks::Respond(connection, x, std::move(reply));
}

}  // namespace ws::platform::runtime
