// wshost's HTTP side: libmicrohttpd with a thread pool, the mapping of
// requests onto the mounted plug-ins (/<Service>/<Method>), Basic
// authentication against the user table, /login, the access log, and the
// orderly start and stop of the plug-ins. Start, Reinit and Stop are called
// from one control thread; requests are served on the pool's threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/CredentialCache.h"
#include "platform/runtime/FailureBudget.h"
#include "platform/runtime/HostMetrics.h"
#include "platform/runtime/HostOptions.h"
#include "platform/runtime/Plugin.h"
#include "platform/runtime/RunGate.h"
#include "platform/runtime/Tarpit.h"
#include "platform/runtime/ServiceDescriptor.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace ws::zorvws {
class SysAdminManager;
}

namespace ws::platform::runtime {

struct Credentials;
struct Reply;

// Writes one line (a line end is added) to standard error; lines of
// different threads never interleave.
void LogLine(const std::string& line);

struct MountedService {
  std::string name;
  std::unique_ptr<Plugin> plugin;
  ServiceDescriptor descriptor;
};

class HostServer {
public:
  // The manager must outlive the server. Nothing is started yet.
  HostServer(const HostOptions& options, std::vector<MountedService> services,
             ws::zorvws::SysAdminManager& manager);
  ~HostServer();
  HostServer(const HostServer&) = delete;
  HostServer& operator=(const HostServer&) = delete;

  // Calls Init and hands over the manager for every plug-in (an exception
  // from Init is logged and the plug-in stays mounted), then starts
  // listening. Throws std::runtime_error when the daemon cannot start.
  void Start();

  // The bound port (after Start).
  std::uint16_t Port() const { return port_; }

  // Calls Init again for every plug-in (and hands over the manager again)
  // while no request is running; exceptions are logged.
  void Reinit();

  // Stops accepting connections, waits for the requests in progress (at most
  // drainSeconds), stops the daemon and calls Finalize for every plug-in.
  void Stop(int drainSeconds = 30);

private:
  struct Exchange;
  friend struct HostCallbacks;

  // Each returns what the access handler returns (MHD_YES / MHD_NO).
  int Begin(MHD_Connection* connection, Exchange& x);
  int Serve(MHD_Connection* connection, Exchange& x);
  int Login(MHD_Connection* connection, Exchange& x);
  int Metrics(MHD_Connection* connection, Exchange& x);
  // Brings the bodies-held gauges up to date with x's body buffer.
  void HoldBody(Exchange& x);
  // The password check, through the credential cache and the failure budget
  // of the client's address. Nothing when the credentials are valid (table,
  // when given, then holds the table that has the user); otherwise the reply
  // to send: 401, or 429 with Retry-After for an address over its budget.
  std::optional<Reply> CheckCredentials(MHD_Connection* connection,
                                        const Credentials& credentials,
                                        std::shared_ptr<const CredentialCache::UserTable>* table = nullptr);
  void InitPlugins();

  HostOptions options_;
  std::vector<MountedService> services_;
  ws::zorvws::SysAdminManager& manager_;
  MHD_Daemon* daemon_ = nullptr;
  std::uint16_t port_ = 0;

  Tarpit tarpit_;  // holds connections answered 429 for a while
  CredentialCache credentials_;
  FailureBudget failures_;
  HostMetrics metrics_;

  // Requests pass it around Run; Init and Finalize close it.
  RunGate lifecycle_;

  std::mutex activeMutex_;
  std::condition_variable activeChanged_;
  int active_ = 0;
};

}  // namespace ws::platform::runtime
