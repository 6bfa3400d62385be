// SocketInit: the start-up of the socket layer for as long as the object
// lives. POSIX sockets need no start-up, so on this platform the object does
// nothing; HostInfo holds one while it uses sockets so that a platform that
// does need it has a single place to do it.
// Thread safety: any number of objects may exist in any threads.
#pragma once

namespace zorv::qor::osdep {

class SocketInit {
 public:
  SocketInit();
  ~SocketInit();
  SocketInit(const SocketInit&) = delete;
  SocketInit& operator=(const SocketInit&) = delete;
};

}  // namespace zorv::qor::osdep
