/*
 * Listens on a TCP socket and accepts connections on a thread of its own, passing each new
 * descriptor to a handler. The constructor binds and listens, so the port is known before Start,
 * which stores the handler before it launches the thread. That thread sleeps in poll on the socket
 * and an eventfd; Stop writes to the eventfd, joins the thread and only then closes both
 * descriptors.
 */
#include "platform/host/Acceptor.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace ws::platform::runtime {
namespace {

// How long a shortage of descriptors or memory pauses accepting: the
// connection stays in the backlog meanwhile, and retrying at once would spin.
constexpr int kShortagePauseMs = 100;

// Resetting fd to -1 makes a second call harmless; otherwise it could close a number the process
// has since reused.
void CloseQuietly(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

Acceptor::Acceptor(const std::string& address, std::uint16_t port, Log log) : log_(std::move(log)) {
  sockaddr_storage bound{};
  socklen_t length = 0;
  const bool ipv6 = address.find(':') != std::string::npos;
  if (ipv6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&bound);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    if (inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) != 1) {
      ZORV_THROW(PlatformError("cannot listen on [" + address + "]: not an IPv6 address"));
    }
    length = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&bound);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a4->sin_addr) != 1) {
      ZORV_THROW(PlatformError("cannot listen on " + address + ": not an IPv4 address"));
    }
    length = sizeof(sockaddr_in);
  }
  const std::string shown = (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
  // Keeps errno before close can change it. Both descriptors are closed here because the
  // destructor does not run when the constructor throws.
  auto fail = [&](const char* step) {
    const int error = errno;
    CloseQuietly(listener_);
    CloseQuietly(wake_);
    ZORV_THROW(
        PlatformError("cannot listen on " + shown + ": " + step + ": " + std::strerror(error)));
  };
  listener_ = ::socket(bound.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener_ < 0) fail("socket");
  const int on = 1;
  if (::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) fail("SO_REUSEADDR");
  if (ipv6 && ::setsockopt(listener_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) {
    fail("IPV6_V6ONLY");
  }
  if (::bind(listener_, reinterpret_cast<const sockaddr*>(&bound), length) != 0) fail("bind");
  if (::listen(listener_, SOMAXCONN) != 0) fail("listen");
  sockaddr_storage actual{};
  socklen_t actualLength = sizeof actual;
  // For port 0 the kernel picks the port, so the real one is read back from the socket.
  if (::getsockname(listener_, reinterpret_cast<sockaddr*>(&actual), &actualLength) != 0) {
    fail("getsockname");
  }
  port_ = ntohs(ipv6 ? reinterpret_cast<const sockaddr_in6*>(&actual)->sin6_port
                     : reinterpret_cast<const sockaddr_in*>(&actual)->sin_port);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) fail("eventfd");
}

Acceptor::~Acceptor() { Stop(); }

void Acceptor::Start(Handler handler) {
  handler_ = std::move(handler);
  thread_ = std::thread([this] { Run(); });
}

void Acceptor::Stop() {
  // False before Start and after an earlier Stop, so the closed eventfd is not written to.
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    ssize_t written;
    do {
      written = ::write(wake_, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    // The thread polls both descriptors, so they may be closed only after it has ended.
    thread_.join();
  }
  CloseQuietly(listener_);
  CloseQuietly(wake_);
}

void Acceptor::Run() {
  pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_, POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      log_(std::string("error: accepting stopped: poll: ") + std::strerror(errno));
      return;
    }
    // Checked before the listener, so waiting connections cannot delay a stop. The eventfd is
    // never read and therefore stays readable, which also ends the pause in AcceptAll.
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0 && !AcceptAll()) return;
  }
}

bool Acceptor::AcceptAll() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      shortage_ = false;
      handler_(fd, reinterpret_cast<const sockaddr*>(&peer), length);
      continue;
    }
    switch (errno) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return true;
      case EMFILE:
      case ENFILE:
      case ENOBUFS:
      case ENOMEM: {
        // Logged once per shortage, not at every retry.
        if (!shortage_) {
          log_(std::string("warning: cannot accept connections for now: ") + std::strerror(errno));
        }
        shortage_ = true;
        // Waits on the eventfd alone, since the pending connection would keep the listener
        // readable and end the pause at once. A timeout gives 0 and returns true, so Run polls and
        // tries again; a wake gives 1 and ends the thread.
        pollfd wake = {wake_, POLLIN, 0};
        int ready;
        do {
          ready = ::poll(&wake, 1, kShortagePauseMs);
        } while (ready < 0 && errno == EINTR);
        return ready <= 0;
      }
      case EBADF:
      case EFAULT:
      case EINVAL:
      case ENOTSOCK:
      case EOPNOTSUPP:
        // These errors concern the listener or the call itself and would recur on a retry, so the
        // thread ends.
        log_(std::string("error: accepting stopped: ") + std::strerror(errno));
        return false;
      default:
        // The connection failed before it was taken (ECONNABORTED, EINTR,
        // a network error, a firewall's refusal): go on with the next one.
        continue;
    }
  }
}

}  // namespace ws::platform::runtime
