/*
 * Exercises Acceptor over real loopback sockets: bursts, stopping, a shortage of descriptors and
 * addresses it cannot listen on. Binding to port 0 lets the kernel pick a free port, which clients
 * read back through Port() even before Start. Connections reach the test through Accepted, whose
 * handler stores them under a mutex while the test thread waits on a condition variable. The two
 * shortage tests lower the descriptor limit of the whole process, so they restore it before they
 * assert on what happened meanwhile.
 */
#include "platform/host/Acceptor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

// What the handler was given, for the test thread to wait on.
struct Accepted {
  // The address is kept as text, because the sockaddr the handler gets is only a pointer.
  struct Connection {
    int fd;
    int family;
    std::string address;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Connection> connections;

  // The lambda captures this, so it may run only while this object lives. It takes over the
  // descriptor, which the destructor closes.
  Acceptor::Handler Handler() {
    return [this](int fd, const sockaddr* peer, socklen_t) {
      // INET6_ADDRSTRLEN is long enough for IPv4 text too; the zero fill leaves an empty string if
      // inet_ntop fails.
      char text[INET6_ADDRSTRLEN] = {};
      const void* bytes =
          peer->sa_family == AF_INET6
              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr)
              : &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr;
      inet_ntop(peer->sa_family, bytes, text, sizeof text);
      std::lock_guard<std::mutex> lock(mutex);
      connections.push_back({fd, peer->sa_family, text});
      changed.notify_all();
    };
  }

  // Waits until count connections arrived; false after a generous deadline
  // (a failure, never a synchronisation).
  bool WaitFor(std::size_t count) {
    // The predicate is tested before the first sleep, so connections that arrived before this call
    // count and no notification can be missed.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30),
                            [&] { return connections.size() >= count; });
  }

  ~Accepted() {
    for (const Connection& c : connections) ::close(c.fd);
  }
};

// A connected client socket, or -1 with errno set.
int Connect(const char* address, std::uint16_t port) {
  // sockaddr_storage is large and aligned enough for either family; length later tells connect how
  // much of it is used.
  sockaddr_storage to{};
  socklen_t length;
  // A colon occurs in every IPv6 text and in no dotted IPv4 address, so it is enough to pick the
  // family.
  const bool ipv6 = std::strchr(address, ':') != nullptr;
  if (ipv6) {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&to);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    inet_pton(AF_INET6, address, &a6->sin6_addr);
    length = sizeof(sockaddr_in6);
  } else {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&to);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    inet_pton(AF_INET, address, &a4->sin_addr);
    length = sizeof(sockaddr_in);
  }
  const int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), length) != 0) {
    // close may overwrite errno, and callers compare it with ECONNREFUSED after a failure.
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

// The log callback for tests that do not look at messages.
void Ignore(const std::string&) {}

TEST(Acceptor, HandsEveryConnectionOfABurstToTheHandler) {
  struct Case {
    const char* address;
  };
  for (const Case& c : {Case{"127.0.0.1"}, Case{"::1"}}) {
    SCOPED_TRACE(c.address);
    std::unique_ptr<Acceptor> acceptor;
    try {
      acceptor = std::make_unique<Acceptor>(c.address, 0, Ignore);
    } catch (const PlatformError& e) {
      // A machine without IPv6 on loopback.
      if (std::strchr(c.address, ':') != nullptr) continue;
      FAIL() << e.what();
    }
    // Port 0 was asked for, so a nonzero value shows that the port the kernel chose is reported.
    ASSERT_NE(acceptor->Port(), 0);
    Accepted accepted;
    // More connections than fit in one wake-up of a thread that accepts for
    // itself; they queue in the backlog before the thread starts.
    constexpr std::size_t kBurst = 40;
    std::vector<int> clients;
    for (std::size_t i = 0; i < kBurst; ++i) {
      // The kernel completes the handshake for a listening socket by itself, so connect returns
      // although nothing accepts yet.
      const int fd = Connect(c.address, acceptor->Port());
      ASSERT_GE(fd, 0) << std::strerror(errno);
      clients.push_back(fd);
    }
    acceptor->Start(accepted.Handler());
    ASSERT_TRUE(accepted.WaitFor(kBurst));
    // Read without the mutex: all 40 connections have arrived and no further client connects, so
    // the handler no longer changes the vector.
    for (const Accepted::Connection& got : accepted.connections) {
      EXPECT_EQ(got.address, c.address);
      // O_NONBLOCK is a file status flag and FD_CLOEXEC a descriptor flag, hence the two different
      // fcntl queries.
      EXPECT_NE(::fcntl(got.fd, F_GETFL) & O_NONBLOCK, 0);
      EXPECT_NE(::fcntl(got.fd, F_GETFD) & FD_CLOEXEC, 0);
    }
    // Each descriptor is the server's end of one of the clients' connections:
    // a byte written on every one reaches every client.
    for (const Accepted::Connection& server : accepted.connections) {
      ASSERT_EQ(::write(server.fd, "y", 1), 1);
    }
    for (int fd : clients) {
      // The client sockets block, so without a receive timeout a byte that never comes would hang
      // the test instead of failing it.
      const timeval deadline{30, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
      char byte = 0;
      ASSERT_EQ(::read(fd, &byte, 1), 1) << std::strerror(errno);
      EXPECT_EQ(byte, 'y');
    }
    acceptor->Stop();
    for (int fd : clients) ::close(fd);
  }
}

// The first connection proves that the acceptor was working, so the later refusal is due to Stop
// and not to a listener that never ran.
TEST(Acceptor, StopRefusesLaterConnectionsAndMayBeRepeated) {
  Acceptor acceptor("127.0.0.1", 0, Ignore);
  Accepted accepted;
  acceptor.Start(accepted.Handler());
  const std::uint16_t port = acceptor.Port();
  const int first = Connect("127.0.0.1", port);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(accepted.WaitFor(1));
  acceptor.Stop();
  // ECONNREFUSED means that nothing listens on the port any more; a socket left open would still
  // let connect succeed through its backlog.
  EXPECT_EQ(Connect("127.0.0.1", port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
  acceptor.Stop();
  ::close(first);
}

TEST(Acceptor, StopWithoutStartClosesTheSocket) {
  // Declared outside the block, because the port is needed after the acceptor is destroyed.
  std::uint16_t port;
  {
    Acceptor acceptor("127.0.0.1", 0, Ignore);
    port = acceptor.Port();
  }
  EXPECT_EQ(Connect("127.0.0.1", port), -1);
  EXPECT_EQ(errno, ECONNREFUSED);
}

TEST(Acceptor, WaitsOutALackOfDescriptorsAndThenTakesTheConnection) {
  // These three are declared before the acceptor and so destroyed after it, which keeps the
  // references in its log callback valid.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  Acceptor acceptor("127.0.0.1", 0, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
    changed.notify_all();
  });
  Accepted accepted;
  // Created before the limit drops, since socket would then fail as accept4 does; connect needs no
  // new descriptor.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  // The thread starts first: starting one may take descriptors of its own.
  acceptor.Start(accepted.Handler());
  // Every descriptor number below the lowest free one is taken: with that as
  // the limit, accept4 fails with EMFILE.
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit tight = saved;
  // The limit is one more than the highest number allowed. If 0 to 8 are open, dup gives 9, and a
  // limit of 9 allows just 0 to 8, all taken.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(acceptor.Port());
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The result and errno are kept and asserted later: a failed ASSERT returns at once and would
  // leave the process with the tight limit.
  const int connected = ::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const int connectError = errno;
  bool warned;
  {
    std::unique_lock<std::mutex> lock(mutex);
    warned = changed.wait_for(lock, std::chrono::seconds(30), [&] { return !lines.empty(); });
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_EQ(connected, 0) << std::strerror(connectError);
  ASSERT_TRUE(warned);
  EXPECT_EQ(lines[0], "warning: cannot accept connections for now: Too many open files");
  // The connection stayed in the backlog during the shortage, so it must arrive now without the
  // client connecting again.
  ASSERT_TRUE(accepted.WaitFor(1));
  EXPECT_EQ(accepted.connections[0].address, "127.0.0.1");
  acceptor.Stop();
  ::close(client);
}

// Each shortage is logged once when it begins: a second one, after a
// connection was taken again, is logged too.
TEST(Acceptor, LogsEveryShortageOfDescriptorsOnce) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> lines;
  Acceptor acceptor("127.0.0.1", 0, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(line);
    changed.notify_all();
  });
  Accepted accepted;
  acceptor.Start(accepted.Handler());
  std::vector<int> clients;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Round n expects at least n log lines and n accepted connections in total, as neither list is
  // emptied between rounds.
  for (std::size_t shortage = 1; shortage <= 3; ++shortage) {
    SCOPED_TRACE(shortage);
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(client, 0);
    clients.push_back(client);
    // As above: the lowest free descriptor number as the limit.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    // Starts from the saved limits every time, while lowestFree is measured anew because the
    // sockets of earlier rounds still hold descriptors.
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(acceptor.Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int connected = ::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    const int connectError = errno;
    bool warned;
    {
      std::unique_lock<std::mutex> lock(mutex);
      warned = changed.wait_for(lock, std::chrono::seconds(30),
                                [&] { return lines.size() >= shortage; });
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_EQ(connected, 0) << std::strerror(connectError);
    ASSERT_TRUE(warned);
    // Ends this shortage before the next round; without an accepted connection in between, the
    // next one would not count as new.
    ASSERT_TRUE(accepted.WaitFor(shortage));
  }
  // Comes before the comparison below, which reads lines without the mutex.
  acceptor.Stop();
  for (int client : clients) ::close(client);
  // Stopped: nothing is logged any more.
  EXPECT_EQ(lines, std::vector<std::string>(
                       3, "warning: cannot accept connections for now: Too many open files"));
}

TEST(Acceptor, NamesTheAddressAndTheReasonWhenItCannotListen) {
  // Keeps its port bound for the whole test, so that the first case fails in bind.
  Acceptor taken("127.0.0.1", 0, Ignore);
  const std::string port = std::to_string(taken.Port());
  struct Case {
    const char* address;
    std::uint16_t port;
    std::string message;
  };
  // The first message stops before the system's reason. In the other two, 300 is above the 255 an
  // IPv4 part may have and g is no hexadecimal digit; the colons make the last one IPv6, shown in
  // brackets.
  const Case cases[] = {
      {"127.0.0.1", taken.Port(), "cannot listen on 127.0.0.1:" + port + ": bind: "},
      {"127.0.0.300", 0, "cannot listen on 127.0.0.300: not an IPv4 address"},
      {"::g", 0, "cannot listen on [::g]: not an IPv6 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    try {
      Acceptor acceptor(c.address, c.port, Ignore);
      ADD_FAILURE() << "no exception";
    } catch (const PlatformError& e) {
      // rfind from position 0 can match only at the start, so this is a prefix test and text after
      // the expected part is accepted.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace ws::platform::runtime
