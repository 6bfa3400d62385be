// wshost's listening socket and the thread that accepts on it. Every new
// connection goes to a handler, which owns its descriptor from then on
// (wshost hands it to libmicrohttpd with MHD_add_connection, which gives
// consecutive descriptors to consecutive request threads). When the request
// threads accept for themselves, whichever thread wakes first takes a whole
// burst of new connections, so a few clients end up sharing one thread and
// wait for each other while the other threads idle.
// Thread safety: Start and Stop are called from one control thread; the
// handler and the log function run on the accepting thread.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/runtime/PlatformError.h"

namespace ws::platform::runtime {

class Acceptor {
 public:
  using Handler = std::function<void(int fd, const sockaddr* address, socklen_t length)>;
  using Log = std::function<void(const std::string& line)>;

  // Binds address (IPv4 or IPv6 text; IPv6 sockets take IPv6 only) and port
  // (0: a free one) and listens. Throws PlatformError naming the
  // address and the reason when it cannot.
  Acceptor(const std::string& address, std::uint16_t port, Log log);
  // Stop.
  ~Acceptor();
  Acceptor(const Acceptor&) = delete;
  Acceptor& operator=(const Acceptor&) = delete;

  // The bound port.
  std::uint16_t Port() const { return port_; }

  // Starts the accepting thread. New descriptors are non-blocking and
  // close-on-exec.
  void Start(Handler handler);

  // Stops the accepting thread (a handler call under way finishes first)
  // and closes the socket: later connection attempts are refused. Calling
  // it again does nothing.
  void Stop();

 private:
  void Run();
  // Accepts until the backlog is empty; false when Stop was called while it
  // waited out a shortage of descriptors or memory.
  bool AcceptAll();

  int listener_ = -1;
  int wake_ = -1;  // an eventfd, written by Stop
  std::uint16_t port_ = 0;
  bool shortage_ = false;  // accepting is held up by a lack of descriptors or memory
  Log log_;
  Handler handler_;
  std::thread thread_;
};

}  // namespace ws::platform::runtime
