// wshost's HTTP side: libmicrohttpd (poll, a pool of request threads that
// an accepting thread hands the new connections to, optionally TLS), the
// connection limits (kept by the accepting thread) and the request-head and
// body deadlines, the screening of request heads (framing, cross-site),
// Basic authentication against the user table before any routing (refusals
// answered at the end of the head, without the body), the mapping of
// requests onto the mounted plug-ins (/<Service>/<Method>), /login, the
// access log, and the orderly start and stop of the plug-ins. Start, Reinit
// and Stop are called from one control thread; requests are served on the
// pool's threads. HostServer.cpp holds the server's life and connections,
// HostRouting.cpp the requests, HostCallbacks.cpp libmicrohttpd's side.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "platform/host/Acceptor.h"
#include "platform/host/ConnectionLimiter.h"
#include "platform/host/CredentialCache.h"
#include "platform/host/FailureBudget.h"
#include "platform/host/HostMetrics.h"
#include "platform/host/HostOptions.h"
#include "platform/host/LogLine.h"
#include "platform/host/MemoryReturn.h"
#include "platform/host/Plugin.h"
#include "platform/host/RunGate.h"
#include "platform/host/StaticFiles.h"
#include "platform/host/Tarpit.h"
#include "platform/runtime/PlatformError.h"
#include "platform/runtime/ServiceDescriptor.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace ws::zorvws {
class SysAdminManager;
}

namespace ws::platform::runtime {

struct Credentials;
struct Reply;

struct MountedService {
  std::string name;
  std::unique_ptr<Plugin> plugin;
  ServiceDescriptor descriptor;
};

// The console's files and what was skipped in reading them (nothing for an
// empty folder name).
struct ConsoleFiles {
  StaticFiles files;
  std::vector<std::string> problems;
};
ConsoleFiles ReadConsoleFiles(const std::string& dir);

class HostServer {
 public:
  // The manager must outlive the server. Nothing is started yet.
  HostServer(const HostOptions& options, std::vector<MountedService> services,
             ws::zorvws::SysAdminManager& manager);
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Reads the TLS files when given and binds the listening socket (from
  // here on connections wait in its backlog), calls Init and hands over the
  // manager for every plug-in (an exception from Init is logged and the
  // plug-in stays mounted), logs what was skipped of the console (console:
  // ReadConsoleFiles(options.consoleDir), read ahead on another thread),
  // raises the limit on open files to fit --max-connections (or lowers the
  // connection limit to what the hard limit allows, with a warning), then
  // starts serving. Throws PlatformError when a TLS file cannot be read, the
  // address cannot be bound or the daemon cannot start.
  void Start(std::future<ConsoleFiles> console);

  // The bound port (after Start).
  std::uint16_t Port() const { return port_; }

  // "https" with --tls-cert, else "http".
  const char* Scheme() const { return options_.tlsCert ? "https" : "http"; }

  // Calls Init again for every plug-in (and hands over the manager again)
  // while no request is running; exceptions are logged.
  void Reinit();

  // Stops accepting connections, waits for the requests in progress (at most
  // drainSeconds), stops the daemon and calls Finalize for every plug-in.
  void Stop(int drainSeconds = 30);

 private:
  struct Exchange;
  struct ConnectionState;
  // A body must keep up --body-min-rate from this long after its start.
  static constexpr std::chrono::seconds kBodyRateGrace{5};
  // How long a connection must have waited for its request head before it
  // may be closed to make room at the total connection limit: a client's
  // head in flight is never cut.
  static constexpr std::chrono::seconds kEvictAfter{1};
  friend struct HostCallbacks;

  // The names (canonical) a request on connection may give in its Host
  // header: --allow-host, the address the client connected to, and
  // localhost when that is a loopback address.
  std::vector<std::string> HostsOf(MHD_Connection* connection) const;

  // Paths answered without a credential check: the console's static files.
  // Decided on the raw path, before routing.
  static bool ServedWithoutCredentials(std::string_view path);

  // Each returns what the access handler returns (MHD_YES / MHD_NO).
  int Begin(MHD_Connection* connection, Exchange& x);
  int Serve(MHD_Connection* connection, Exchange& x);
  // GET /login for the verified user of x.
  int Login(Exchange& x);
  int ServeConsole(MHD_Connection* connection, Exchange& x);
  // GET /metrics (for a verified user only).
  int Metrics(Exchange& x);
  // The password check, through the credential cache and the failure budget
  // of the client's address (and the one shared by addresses without a
  // recent right password). Nothing when the credentials are valid (table,
  // when given, then holds the table that has the user); otherwise the reply
  // to send: 401, or 429 with Retry-After for an address over its budget.
  std::optional<Reply> CheckCredentials(
      MHD_Connection* connection, const Credentials& credentials,
      std::shared_ptr<const CredentialCache::UserTable>* table = nullptr);
  void InitPlugins();
  // Reserves of the --max-body-total budget what x needs to hold size bytes
  // of body; false (nothing reserved) when that does not fit.
  bool HoldBody(Exchange& x, std::uint64_t size);
  // Gives back all x holds.
  void ReleaseBody(Exchange& x);
  enum class BodyVerdict { kInTime, kOverdue, kTooSlow };
  // Whether the body under way on state since bodyStart keeps to
  // --body-timeout and --body-min-rate (the rate from kBodyRateGrace on).
  BodyVerdict CheckBody(const ConnectionState& state,
                        std::chrono::steady_clock::time_point bodyStart,
                        std::chrono::steady_clock::time_point now) const;
  // Shuts down the connections of states (logging why) and empties it;
  // under connectionsMutex_.
  void CutOff(std::vector<ConnectionState*>& states, const std::string& why);
  // Closes connections whose request head or body is overdue, or whose body
  // is too slow; runs until Stop.
  void SweepHeads();
  void StopSweeper();
  // Raises RLIMIT_NOFILE to fit --max-connections; returns the connection
  // limit that fits what could be had (with a warning when it is lower).
  unsigned FitConnectionsToFileLimit();
  // On the accepting thread: counts the new connection fd and hands it to
  // libmicrohttpd, or refuses it when a connection limit is reached.
  void HandOver(int fd, const sockaddr* address, socklen_t length);
  // At the total connection limit, for a newcomer from address from: shuts
  // down a connection that has waited kEvictAfter or more for a request head,
  // if fewer than EvictionCap() are being closed already. The one chosen
  // comes from the address that holds the most connections (the longest
  // waiting of those), and only if that address holds more than the
  // newcomer's would with it, or the newcomer's holds none: a client with
  // few connections gets in at the expense of one with many, while those
  // with many cannot take each other's places. Returns the number being
  // closed (under connectionsMutex_, which it takes): the newcomer may be
  // admitted beyond the limit by that many.
  unsigned EvictStalestHead(const ClientAddress& from);
  unsigned EvictionCap() const;
  // Answers a refused connection (plain HTTP: a short 503) and closes it.
  void RefuseConnection(int fd, ConnectionLimiter::Verdict verdict);
  // Logs the refusals not yet logged, at most once a second unless now is
  // set (accepting thread, or after it stopped).
  void LogRefusals(bool now);

  HostOptions options_;
  std::vector<MountedService> services_;
  ws::zorvws::SysAdminManager& manager_;
  MHD_Daemon* daemon_ = nullptr;
  std::unique_ptr<Acceptor> acceptor_;  // from Start until Stop
  // The connections handed to the daemon and not yet closed (from Start).
  std::unique_ptr<ConnectionLimiter> limiter_;
  // Refusals not yet logged, by limit, and when the last line went out;
  // accepting thread only.
  unsigned long refusedAtTotal_ = 0;
  unsigned long refusedAtAddress_ = 0;
  unsigned long evicted_ = 0;  // closed to make room, not yet logged
  std::chrono::steady_clock::time_point refusalLogged_{};
  std::uint16_t port_ = 0;
  std::string listenHost_;  // "ADDR:PORT" as bound, for requests without Host
  StaticFiles console_;     // from Start

  Tarpit tarpit_;  // holds connections answered 429 for a while
  CredentialCache credentials_;
  FailureBudget failures_;
  HostMetrics metrics_;
  MemoryReturn memoryReturn_;  // gives the heap back after crowds of connections

  // Requests pass it around Run; Init and Finalize close it.
  RunGate lifecycle_;

  // The requests between OnUri and OnCompleted, each counted without a
  // lock in the counter of the thread that began it (a cache line no other
  // thread writes, while there are no more threads than counters); Stop
  // sums them. Only while Stop waits for them to end (draining_) does a
  // request that ends take activeMutex_ to wake it.
  struct alignas(64) ActiveCount {
    std::atomic<int> requests{0};
  };
  static constexpr std::size_t kActiveCounts = 64;
  std::atomic<int>& ThisThreadsActiveCount();
  int ActiveRequests() const;
  std::array<ActiveCount, kActiveCounts> active_{};
  std::atomic<bool> draining_{false};
  std::mutex activeMutex_;
  std::condition_variable activeChanged_;

  std::atomic<std::uint64_t> bodiesHeld_{0};
  std::vector<std::string> allowedOrigins_;  // canonical
  std::vector<std::string> allowedHosts_;    // --allow-host, canonical
  std::string tlsCert_;
  std::string tlsKey_;  // wiped in the destructor

  // Open connections, for the head deadline; guarded by connectionsMutex_.
  std::mutex connectionsMutex_;
  std::unordered_set<ConnectionState*> connections_;
  unsigned evicting_ = 0;  // of those, shut down to make room and not yet closed
  std::condition_variable sweepWake_;
  bool sweeping_ = false;
  std::thread sweeper_;
};

}  // namespace ws::platform::runtime
