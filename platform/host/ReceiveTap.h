// Shows the screen of a connection (StreamScreen) every byte libmicrohttpd
// receives on it, before libmicrohttpd parses them. libmicrohttpd has no hook
// for its input, so this unit defines recv() and gnutls_record_recv() in the
// program: libmicrohttpd's calls bind to them (a program's own definitions
// come first in the dynamic linker's search), they call the real functions
// and feed what was received to the screen registered for the socket (plain
// HTTP) or for the TLS session (HTTPS: the bytes after decryption). Calls for
// anything not registered pass straight through.
// A head the screen refuses as too large (431) never reaches libmicrohttpd
// whole, so the tap answers it itself: once every request before it is
// answered (at once, or on libmicrohttpd's next receive after a pipelined
// one), it sends the 431 reply in the host's form (text/plain reason,
// "Connection: close") and gives libmicrohttpd the end of the stream, which
// closes the connection. Thread safety: every
// function may be called from several threads; a screen is fed on the thread
// that receives on its connection, which libmicrohttpd keeps to one thread.
#pragma once

#include "platform/host/StreamScreen.h"

namespace ws::platform::runtime {

// Feeds screen with what is received on the socket fd from now on, until
// UntapSocket with the same screen (a registration of another screen for the
// same descriptor stays). The screen is lent and must outlive the
// registration.
void TapSocket(int fd, StreamScreen* screen);
void UntapSocket(int fd, const StreamScreen* screen);

// The same for the plain text of a GnuTLS session (gnutls_session_t).
void TapTlsSession(void* session, StreamScreen* screen);
void UntapTlsSession(void* session, const StreamScreen* screen);

}  // namespace ws::platform::runtime
