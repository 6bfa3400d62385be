#include "zorv/qor/osdep/SocketInit.h"

namespace zorv::qor::osdep {

// Nothing to start or stop: POSIX sockets are ready to use.
SocketInit::SocketInit() = default;
SocketInit::~SocketInit() = default;

}  // namespace zorv::qor::osdep
