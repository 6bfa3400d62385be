#include "platform/host/HostServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <stdexcept>

#include "platform/host/HostCallbacks.h"
#include "platform/host/HostReply.h"
#include "platform/host/LogLine.h"
#include "platform/host/RequestScreen.h"
#include "zorv/qor/osdep/FileContents.h"
#include "zorv/qor/osdep/PosixError.h"
#include "zorv/qor/osdep/SystemRoot.h"

// The server's life (start, reload, stop), its connections and their
// limits and deadlines, and the body budget.
namespace ws::platform::runtime {

namespace {

using Clock = std::chrono::steady_clock;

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
// message. Raises PlatformError when it cannot be read, is empty or too large.
std::string ReadWholeFile(const std::string& path, const char* option) {
  constexpr std::size_t kMaxSize = 1 << 20;
  std::string text;
  zorv::qor::osdep::FileContentsResult result = zorv::qor::osdep::FileContentsResult::kMissing;
  try {
    result = zorv::qor::osdep::ReadFileContents(path, &text, kMaxSize);
  } catch (const zorv::qor::osdep::PosixError&) {
  }
  if (result == zorv::qor::osdep::FileContentsResult::kMissing) {
    ZORV_THROW(PlatformError(std::string(option) + ": cannot read " + path));
  }
  if (text.empty()) {
    ZORV_THROW(PlatformError(std::string(option) + ": " + path + " is empty or too large"));
  }
  return text;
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
    const auto [phase, since] = state->phase.Get();
    if (state->cutOff || phase != ConnectionPhase::kHead || now - since < kEvictAfter) continue;
    states.push_back(state);
    waiting.push_back({state->address, since});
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
    const std::string reply = ConnectionRefusal(total);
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

ConsoleFiles ReadConsoleFiles(const std::string& dir) {
  ConsoleFiles console;
  if (!dir.empty()) console.files = StaticFiles::Load(dir, console.problems);
  return console;
}

void HostServer::Start(std::future<ConsoleFiles> console) {
  if (options_.tlsCert) {
    if (MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
      ZORV_THROW(PlatformError("this libmicrohttpd has no TLS support"));
    }
    tlsCert_ = ReadWholeFile(*options_.tlsCert, "--tls-cert");
    tlsKey_ = ReadWholeFile(*options_.tlsKey, "--tls-key");
  }
  // Bound before the plug-ins start: a client that connects meanwhile waits
  // in the backlog and is answered as soon as the daemon runs. Connections
  // come from the accepting thread (MHD_add_connection), which spreads them
  // over the request threads and keeps the connection limits.
  acceptor_ = std::make_unique<Acceptor>(options_.address, options_.port, LogLine);
  port_ = acceptor_->Port();
  std::string shown = options_.address.find(':') != std::string::npos ? "[" + options_.address + "]"
                                                                      : options_.address;
  listenHost_ = shown + ":" + std::to_string(port_);
  InitPlugins();
  ConsoleFiles read = console.get();
  console_ = std::move(read.files);
  for (const std::string& p : read.problems) LogLine("warning: console: " + p);
  if (!options_.consoleDir.empty() && console_.Find("/") == nullptr) {
    LogLine("warning: no console at " + options_.consoleDir + " (index.html missing)");
  }
  unsigned connectionLimit = FitConnectionsToFileLimit();
  limiter_ =
      std::make_unique<ConnectionLimiter>(connectionLimit, options_.maxConnectionsPerAddress);
  // poll: the number of connections is not bounded by FD_SETSIZE. Not
  // epoll: libmicrohttpd 0.9.75's epoll loop, when a wait fills its array of
  // 128 events, waits again with the full timeout before it handles any of
  // them, so a request thread with 128 connections ready at once (a crowd
  // closing together, or sending together) would sleep for up to the idle
  // timeout while they wait.
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC |
                   MHD_USE_ERROR_LOG | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET;
  if (options_.tlsCert) flags |= MHD_USE_TLS;

  auto uriCallback = &HostCallbacks::OnUri;
  auto completedCallback = &HostCallbacks::OnCompleted;
  auto connectionCallback = &HostCallbacks::OnConnection;
  auto logger = &HostCallbacks::OnDaemonMessage;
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
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_INCREMENT, kConnectionMemoryIncrement, nullptr},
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
    ZORV_THROW(PlatformError("cannot start serving on " + options_.address + ":" +
                             std::to_string(options_.port)));
  }
  acceptor_->Start(
      [this](int fd, const sockaddr* address, socklen_t length) { HandOver(fd, address, length); });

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
    draining_.store(true);
    if (!activeChanged_.wait_for(lock, std::chrono::seconds(drainSeconds),
                                 [this] { return ActiveRequests() == 0; })) {
      LogLine("warning: " + std::to_string(ActiveRequests()) +
              " request(s) still running at shutdown");
    }
    draining_.store(false);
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

std::atomic<int>& HostServer::ThisThreadsActiveCount() {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t index = next.fetch_add(1, std::memory_order_relaxed);
  return active_[index % kActiveCounts].requests;
}

int HostServer::ActiveRequests() const {
  int sum = 0;
  for (const ActiveCount& count : active_) sum += count.requests.load();
  return sum;
}

HostServer::BodyVerdict HostServer::CheckBody(const ConnectionState& state,
                                              Clock::time_point bodyStart,
                                              Clock::time_point now) const {
  const Clock::duration elapsed = now - bodyStart;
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
      const auto [phase, since] = state->phase.Get();
      if (phase == ConnectionPhase::kHead && now - since >= timeout) {
        overdue.push_back(state);
      } else if (phase == ConnectionPhase::kBody) {
        const BodyVerdict verdict = CheckBody(*state, since, now);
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

}  // namespace ws::platform::runtime
