/*
 * Ties libmicrohttpd's callbacks to HostServer through two heap objects held in libmicrohttpd's
 * context pointers. A ConnectionState lives from the start to the close of a connection, an
 * Exchange from OnUri to OnCompleted. In between, OnRequest runs several times for one request:
 * once for the head, then for the pieces of the body, then for its end, and the exchange's phase
 * decides what each call does. Respond queues a reply, logs it and counts it. The connection's
 * phase and byte count are kept up to date along the way for the server's sweep.
 */
#include "platform/host/HostCallbacks.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "platform/host/HostReply.h"
#include "platform/host/LogLine.h"
#include "platform/host/ReceiveTap.h"

namespace ws::platform::runtime {

namespace {

using Clock = std::chrono::steady_clock;

// How long a connection waits for its 429 from an address over its failure
// budget: a guesser's connections then each try once a second at most.
constexpr std::chrono::seconds kThrottledPause{1};

// libmicrohttpd reports every refused connection; under a flood that would
// be one log line per attempt. At most kMhdLinesPerSecond lines a second are
// written, and the number left out is reported with the next one.
constexpr int kMhdLinesPerSecond = 20;

}  // namespace

HostServer::ConnectionState* HostCallbacks::StateOf(MHD_Connection* connection) {
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info != nullptr ? static_cast<ConnectionState*>(info->socket_context) : nullptr;
}

void HostCallbacks::OnConnection(void* cls, MHD_Connection* connection, void** socketContext,
                                 MHD_ConnectionNotificationCode code) {
  auto* server = static_cast<HostServer*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    auto state = std::make_unique<ConnectionState>();
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info != nullptr) state->fd = info->connect_fd;
    info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    state->address = ClientAddress::From(info != nullptr ? info->client_addr : nullptr);
    state->hosts = server->HostsOf(connection);
    TapConnection(connection, *state);
    // fetch_add gives the count before this connection, so 1 is added: with 4 open before, Opened
    // is told 5.
    server->memoryReturn_.Opened(
        server->metrics_.OpenConnections().fetch_add(1, std::memory_order_relaxed) + 1);
    std::lock_guard<std::mutex> lock(server->connectionsMutex_);
    // The set only borrows the pointer; ownership goes to the socket context below, and the close
    // branch must erase the entry before the state is freed.
    server->connections_.insert(state.get());
    // libmicrohttpd holds it from here until the close below.
    *socketContext = state.release();
    return;
  }
  // Called before libmicrohttpd closes the socket: once the state is out
  // of the set, the sweep can no longer touch the descriptor.
  std::unique_ptr<ConnectionState> state(static_cast<ConnectionState*>(*socketContext));
  *socketContext = nullptr;
  if (!state) return;
  // The tap was given the address of the screen inside the state, so it has to go before the state
  // does.
  UntapConnection(*state);
  const std::int64_t open =
      server->metrics_.OpenConnections().fetch_sub(1, std::memory_order_relaxed) - 1;
  {
    std::lock_guard<std::mutex> lock(server->connectionsMutex_);
    server->connections_.erase(state.get());
    if (state->evicted) --server->evicting_;
  }
  // Uses the address kept in the state, so it must run before the reset below.
  server->limiter_->Release(state->address);
  state.reset();
  server->memoryReturn_.Closed(open);
}

void HostCallbacks::TapConnection(MHD_Connection* connection, ConnectionState& state) {
  const MHD_ConnectionInfo* tls =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
  // A TLS session wins over the socket, whose bytes would be encrypted. Storing the session also
  // tells UntapConnection which of the two taps to remove.
  if (tls != nullptr && tls->tls_session != nullptr) {
    state.tlsSession = tls->tls_session;
    TapTlsSession(state.tlsSession, &state.screen);
  } else if (state.fd != MHD_INVALID_SOCKET) {
    TapSocket(state.fd, &state.screen);
  }
}

void HostCallbacks::UntapConnection(const ConnectionState& state) {
  if (state.tlsSession != nullptr) {
    UntapTlsSession(state.tlsSession, &state.screen);
  } else if (state.fd != MHD_INVALID_SOCKET) {
    UntapSocket(state.fd, &state.screen);
  }
}

// With done set, the wait for a head is over and the time no longer matters; otherwise the wait
// for the connection's next head starts now. The first head needs no call, because PhaseWord
// starts out in kHead.
void HostCallbacks::HeadDone(HostServer&, MHD_Connection* connection, bool done) {
  ConnectionState* state = StateOf(connection);
  if (state == nullptr) return;
  state->phase.Set(done ? ConnectionPhase::kNeither : ConnectionPhase::kHead,
                   done ? Clock::time_point() : Clock::now());
}

void HostCallbacks::BodyPhase(HostServer&, MHD_Connection* connection, bool started) {
  ConnectionState* state = StateOf(connection);
  if (state == nullptr) return;
  // Set stores with release order, so a sweep that loads the new kBody also sees this zero and not
  // the count of the previous body.
  if (started) state->bodyBytes.store(0, std::memory_order_relaxed);
  state->phase.Set(started ? ConnectionPhase::kBody : ConnectionPhase::kNeither,
                   started ? Clock::now() : Clock::time_point());
}

void HostCallbacks::CountBody(MHD_Connection* connection, std::size_t bytes) {
  ConnectionState* state = StateOf(connection);
  if (state != nullptr) state->bodyBytes.fetch_add(bytes, std::memory_order_relaxed);
}

// Splits at the first question mark only: "/a/b?x=1?y" gives the path "/a/b" and the query
// "x=1?y".
void* HostCallbacks::OnUri(void* cls, const char* uri, MHD_Connection*) {
  auto* server = static_cast<HostServer*>(cls);
  auto x = std::make_unique<Exchange>();
  x->server = server;
  std::string_view raw = uri != nullptr ? uri : "";
  std::size_t q = raw.find('?');
  x->path = std::string(raw.substr(0, q));
  // Without the check, npos + 1 would wrap to 0 and the whole path would be copied into the query.
  if (q != std::string_view::npos) x->query = std::string(raw.substr(q + 1));
  // The pointer is kept so that OnCompleted lowers the same counter that is raised here.
  x->active = &server->ThisThreadsActiveCount();
  x->active->fetch_add(1);
  // libmicrohttpd holds it from here until OnCompleted.
  return x.release();
}

MHD_Result HostCallbacks::OnRequest(void* cls, MHD_Connection* connection, const char*,
                                    const char* method, const char* version, const char* uploadData,
                                    std::size_t* uploadDataSize, void** context) {
  auto* server = static_cast<HostServer*>(cls);
  auto* x = static_cast<Exchange*>(*context);
  if (x == nullptr) return MHD_NO;
  if (x->phase == ExchangePhase::kHead) {
    x->phase = ExchangePhase::kBody;
    x->method = method != nullptr ? method : "";
    x->version = version != nullptr ? version : "";
    HeadDone(*server, connection, true);
    // Takes the count before raising it, so the first request on a connection is number 0, which
    // is what ScreenedOut compares with.
    if (ConnectionState* state = StateOf(connection)) x->number = state->requests++;
    const int result = server->Begin(connection, *x);
    // A request already answered from its head gets no body phase, so no body deadline starts for
    // it.
    if (x->phase != ExchangePhase::kReplied) BodyPhase(*server, connection, true);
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
  if (*uploadDataSize > 0) return TakeBody(connection, *x, uploadData, uploadDataSize);
  // Reached only with no upload data left, which is the end of the body. A reply queued earlier
  // must not be followed by a second one; kBody, kTooLarge and kOverBudget all go on to Serve.
  switch (x->phase) {
    case ExchangePhase::kReplied:
      return MHD_YES;
    case ExchangePhase::kDecided:
      BodyPhase(*server, connection, false);
      return static_cast<MHD_Result>(Respond(connection, *x, std::move(x->decided)));
    default:
      BodyPhase(*server, connection, false);
      return static_cast<MHD_Result>(server->Serve(connection, *x));
  }
}

// Setting the size to 0 tells libmicrohttpd that the whole piece was taken, whether it was stored
// or thrown away.
MHD_Result HostCallbacks::TakeBody(MHD_Connection* connection, Exchange& x, const char* data,
                                   std::size_t* size) {
  HostServer& server = *x.server;
  CountBody(connection, *size);
  if (x.phase != ExchangePhase::kBody) {
    // Nobody reads this body; past the size limit the connection is
    // dropped rather than kept busy.
    x.dropped += *size;
    *size = 0;
    // Counts only bytes dropped here, not those collected earlier. With maxBody at 1000, a request
    // that turned kTooLarge may send 1000 bytes more; the next one ends the connection.
    return x.dropped > server.options_.maxBody ? MHD_NO : MHD_YES;
  }
  const std::uint64_t total = x.body.size() + *size;
  if (total > server.options_.maxBody) {
    x.phase = ExchangePhase::kTooLarge;
  } else if (total > x.held && !server.HoldBody(x, total)) {
    x.phase = ExchangePhase::kOverBudget;
  } else {
    x.body.append(data, *size);
  }
  if (x.phase != ExchangePhase::kBody) {
    // Swapping with an empty string frees the buffer, which clear() would keep, so the memory is
    // gone before its share of the budget is given back.
    std::string().swap(x.body);
    server.ReleaseBody(x);
  }
  *size = 0;
  return MHD_YES;
}

void HostCallbacks::OnCompleted(void* cls, MHD_Connection* connection, void** context,
                                MHD_RequestTerminationCode) {
  auto* server = static_cast<HostServer*>(cls);
  std::unique_ptr<Exchange> x(static_cast<Exchange*>(*context));
  *context = nullptr;
  if (!x) return;
  HeadDone(*server, connection, false);
  server->ReleaseBody(*x);
  // Copied out because the exchange is freed next. The count drops only after that, so a request
  // that no longer counts has no exchange left.
  std::atomic<int>* active = x->active;
  x.reset();
  // Sequentially consistent on both sides: either Stop's sum sees this
  // request gone, or this thread sees Stop waiting and wakes it under its
  // lock.
  active->fetch_sub(1);
  if (server->draining_.load()) {
    // Taking the lock keeps the notification from falling between a waiter's check of the count
    // and its going to sleep.
    std::lock_guard<std::mutex> lock(server->activeMutex_);
    server->activeChanged_.notify_all();
  }
}

// The static counters are shared by all threads. If 50 messages come within one window, 20 are
// written and 30 skipped; the first message of a later window reports the 30 and is then written
// itself.
void HostCallbacks::OnDaemonMessage(void*, const char* format, va_list args) {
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
    // Taken and cleared under the lock, so just one thread reports these skipped messages.
    // Formatting and writing happen after the lock is released.
    skippedBefore = skipped;
    skipped = 0;
  }
  char buf[512];
  // Text beyond 511 characters is cut off; the last byte is for the terminator.
  std::vsnprintf(buf, sizeof buf, format, args);
  std::string line = buf;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (skippedBefore > 0) {
    LogLine("http: (" + std::to_string(skippedBefore) + " similar messages left out)");
  }
  LogLine("http: " + line);
}

std::optional<Reply> HostCallbacks::ScreenedOut(MHD_Connection* connection, std::uint64_t number) {
  const ConnectionState* state = StateOf(connection);
  if (state == nullptr) return std::nullopt;
  const std::optional<StreamScreen::Refusal>& refused = state->screen.Refused();
  // The screen sees bytes ahead of the parser, so it may already have refused a later request. A
  // refusal of request 3 leaves requests 0 to 2 alone and applies from 3 on.
  if (!refused || refused->request > number) return std::nullopt;
  return SimpleReply(refused->status, refused->reason.c_str());
}

int HostCallbacks::RefuseAtHead(MHD_Connection* connection, Exchange& x, Reply reply) {
  // Read now, because reply is moved away in the next call.
  const bool throttled = reply.status == 429;
  const int queued = Respond(connection, x, std::move(reply), true);
  if (throttled && queued == MHD_YES) {
    // A suspended connection stays still until it is resumed, so it is handed to tarpit_ with the
    // time its pause ends. If nothing was queued there is no reply to delay.
    MHD_suspend_connection(connection);
    x.server->tarpit_.Hold(connection, Clock::now() + kThrottledPause);
  }
  return queued;
}

// Returning MHD_YES lets the body go on arriving; TakeBody drops it, and the last OnRequest call
// sends the stored reply.
int HostCallbacks::Defer(Exchange& x, Reply reply) {
  x.decided = std::move(reply);
  x.phase = ExchangePhase::kDecided;
  return MHD_YES;
}

int HostCallbacks::Respond(MHD_Connection* connection, Exchange& x, Reply reply, bool close,
                           ReplySource source) {
  x.phase = ExchangePhase::kReplied;
  BuiltReply built = BuildReply(std::move(reply), x.path, close);
  if (!built.response) return MHD_NO;
  MHD_Result queued =
      MHD_queue_response(connection, static_cast<unsigned>(built.status), built.response.get());
  // libmicrohttpd keeps its own reference to a queued response, so this one can be given up at
  // once.
  built.response.reset();

  // Runs from the creation of the exchange in OnUri to the queued reply; the time to send it to
  // the client is not included.
  const std::chrono::nanoseconds elapsed = Clock::now() - x.start;
  LogLine(
      AccessLine({x.method, x.path, built.status, x.user, built.reason, built.bodySize, elapsed}));
  const double ms = std::chrono::duration<double, std::milli>(elapsed).count();
  // Paths that match no service share one fixed label, so made-up paths cannot add service labels.
  // The duration goes in as seconds: 250 ms becomes 0.25.
  x.server->metrics_.CountRequest(
      x.service != nullptr                         ? std::string_view(x.service->name)
      : x.path == "/login" || x.path == "/metrics" ? HostMetrics::kHostService
                                                   : HostMetrics::kNoService,
      x.methodName, source == ReplySource::kPlugin, built.status, ms / 1000);
  return queued;
}

}  // namespace ws::platform::runtime
