// wshost's side of libmicrohttpd, shared by the files of HostServer: the
// state of a connection and of a request (each owned by libmicrohttpd's
// context pointer from its start to its close or completion callback), and
// the callbacks that drive them. Internal to the host.
#pragma once

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/BasicAuth.h"
#include "platform/host/HostServer.h"
#include "platform/host/StreamScreen.h"
#include "platform/runtime/Request.h"

namespace ws::platform::runtime {

// Where a request stands. kHead until its head has been looked at; then
// kBody while its body is collected for the route, or kDecided when its
// reply was decided from the head alone (sent once the body has been read
// and dropped, so that the connection can stay open), or kTooLarge /
// kOverBudget once its body passed --max-body / --max-body-total (the rest
// is dropped; 413 / 503 at its end); kReplied once a reply is queued.
enum class ExchangePhase { kHead, kBody, kDecided, kTooLarge, kOverBudget, kReplied };

struct HostServer::Exchange {
  HostServer* server = nullptr;
  std::string path;   // raw, still URL-encoded, without the query
  std::string query;  // raw text after '?'
  std::string method;
  std::string version;
  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
  ExchangePhase phase = ExchangePhase::kHead;
  std::uint64_t held = 0;     // bytes of the body budget this request holds
  std::uint64_t dropped = 0;  // body bytes read and thrown away
  std::uint64_t number = 0;   // 0-based, on its connection
  std::string user;           // the verified user, for the access log
  const MountedService* service = nullptr;
  std::string methodName;  // decoded last path segment
  std::optional<Credentials> credentials;
  // The user table that verified the credentials (for /login's salt).
  std::shared_ptr<const CredentialCache::UserTable> table;
  std::string body;
  Reply decided;                       // the reply of kDecided
  std::atomic<int>* active = nullptr;  // the count of requests it is in
};

// Where a connection is: waiting for (the rest of) a request head, in a
// request's body, or neither (a request under way, or between them).
enum class ConnectionPhase : std::int64_t { kNeither = 0, kHead = 1, kBody = 2 };

// A connection's phase and when it began, in one word that the
// connection's thread stores and the sweep loads without a lock: the
// steady clock's count shifted left by two, the phase in the low bits.
class PhaseWord {
 public:
  using Clock = std::chrono::steady_clock;
  PhaseWord() { Set(ConnectionPhase::kHead, Clock::now()); }
  void Set(ConnectionPhase phase, Clock::time_point since) {
    word_.store(since.time_since_epoch().count() * 4 + static_cast<std::int64_t>(phase),
                std::memory_order_release);
  }
  std::pair<ConnectionPhase, Clock::time_point> Get() const {
    const std::int64_t word = word_.load(std::memory_order_acquire);
    return {static_cast<ConnectionPhase>(word & 3), Clock::time_point(Clock::duration(word >> 2))};
  }

 private:
  std::atomic<std::int64_t> word_{0};
};

// One per open connection (the socket context). phase says whether the
// connection waits for its next request head or is in a request's body, and
// since when; a body has brought bodyBytes so far (reset before the phase
// changes to kBody). Both are written by the connection's own thread and
// read by the sweep; cutOff and evicted are guarded by the server's
// connectionsMutex_; the screen and the request count belong to the
// connection's thread.
struct HostServer::ConnectionState {
  MHD_socket fd = MHD_INVALID_SOCKET;
  ClientAddress address;  // as the connection limits count it
  PhaseWord phase;
  std::atomic<std::uint64_t> bodyBytes{0};
  bool cutOff = false;             // shut down by the sweep or to make room
  bool evicted = false;            // shut down to make room for a newcomer
  std::vector<std::string> hosts;  // what HostsOf gives
  StreamScreen screen;             // sees the bytes before libmicrohttpd parses them
  void* tlsSession = nullptr;      // what the screen is tapped on for HTTPS
  std::uint64_t requests = 0;      // heads libmicrohttpd has handed over
};

// Who sent a reply: the plug-in's Run, or the host (metrics count them apart).
enum class ReplySource { kHost, kPlugin };

struct HostCallbacks {
  using ConnectionState = HostServer::ConnectionState;
  using Exchange = HostServer::Exchange;

  // The state of connection; null when it has none.
  static ConnectionState* StateOf(MHD_Connection* connection);

  // libmicrohttpd's callbacks (cls is the server).
  static void OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                           MHD_ConnectionNotificationCode code);
  static void* OnUri(void* cls, const char* uri, MHD_Connection* connection);
  static MHD_Result OnRequest(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* version, const char* uploadData,
                              std::size_t* uploadDataSize, void** context);
  static void OnCompleted(void* cls, MHD_Connection* connection, void** context,
                          MHD_RequestTerminationCode code);
  // Writes libmicrohttpd's own messages to the log, at most a few a second.
  static void OnDaemonMessage(void* cls, const char* format, va_list args);

  // The screen's refusal of request number (or of one before it), if any.
  static std::optional<Reply> ScreenedOut(MHD_Connection* connection, std::uint64_t number);

  // A refusal the head decides (credentials, origin): sent at once, the
  // body is never read, and the connection closes after it. A 429 (an
  // address over its failure budget) leaves after a pause, without holding
  // a request thread meanwhile.
  static int RefuseAtHead(MHD_Connection* connection, Exchange& x, Reply reply);

  // Keeps reply for the end of the body (kDecided).
  static int Defer(Exchange& x, Reply reply);

  // Sends reply (and closes the connection after it when close is set),
  // writes the access-log line and counts the request.
  static int Respond(MHD_Connection* connection, Exchange& x, Reply reply, bool close = false,
                     ReplySource source = ReplySource::kHost);

 private:
  // Lets the connection's screen see what libmicrohttpd receives on it: the
  // socket's bytes, or with TLS the session's plain text.
  static void TapConnection(MHD_Connection* connection, ConnectionState& state);
  static void UntapConnection(const ConnectionState& state);
  static void HeadDone(HostServer& server, MHD_Connection* connection, bool done);
  // Marks the start (started) or the end of the request body: its deadline
  // and minimum rate apply in between.
  static void BodyPhase(HostServer& server, MHD_Connection* connection, bool started);
  static void CountBody(MHD_Connection* connection, std::size_t bytes);
  // Takes the next piece of x's body (size bytes at data).
  static MHD_Result TakeBody(MHD_Connection* connection, Exchange& x, const char* data,
                             std::size_t* size);
};

}  // namespace ws::platform::runtime
