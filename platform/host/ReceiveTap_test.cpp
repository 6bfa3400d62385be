#include "platform/host/ReceiveTap.h"

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

// A connected pair of sockets; what is written to the one is received on
// the other.
class ReceiveTapTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  void TearDown() override {
    UntapSocket(fds_[1], &screen_);
    close(fds_[0]);
    close(fds_[1]);
  }
  void Send(const std::string& text) {
    ASSERT_EQ(write(fds_[0], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  ssize_t Receive(int flags = 0) { return recv(fds_[1], buffer_, sizeof buffer_, flags); }

  StreamScreen screen_;
  int fds_[2] = {-1, -1};
  char buffer_[256];
};

TEST_F(ReceiveTapTest, TheScreenSeesWhatIsReceived) {
  TapSocket(fds_[1], &screen_);
  Send("GET / HTTP/1.1\r\nHost: h\r\n\r\nGET / HTTP/1.1\r\nHost : h\r\n\r\n");
  ASSERT_GT(Receive(MSG_PEEK), 0);
  EXPECT_FALSE(screen_.Refused()) << "a peek is no receive";
  ASSERT_GT(Receive(), 0);
  ASSERT_TRUE(screen_.Refused());
  EXPECT_EQ(screen_.Refused()->request, 1u);
}

TEST_F(ReceiveTapTest, OtherAndUntappedSocketsPassThrough) {
  TapSocket(fds_[0], &screen_);  // the sending end; nothing is received there
  Send("GET / HTTP/1.1\r\nHost : h\r\n\r\n");
  EXPECT_GT(Receive(), 0);
  EXPECT_FALSE(screen_.Refused());
  UntapSocket(fds_[0], &screen_);

  TapSocket(fds_[1], &screen_);
  UntapSocket(fds_[1], &screen_);
  Send("GET / HTTP/1.1\r\nHost : h\r\n\r\n");
  EXPECT_GT(Receive(), 0);
  EXPECT_FALSE(screen_.Refused());
}

TEST_F(ReceiveTapTest, AStaleUntapLeavesTheNewScreen) {
  StreamScreen old;
  TapSocket(fds_[1], &old);
  TapSocket(fds_[1], &screen_);  // the descriptor's next connection
  UntapSocket(fds_[1], &old);
  Send("GET / HTTP/1.1\r\nHost : h\r\n\r\n");
  EXPECT_GT(Receive(), 0);
  EXPECT_TRUE(screen_.Refused());
  EXPECT_FALSE(old.Refused());
}

// A head past the screen's limit is answered by the tap: 431 in the host's
// form goes to the client and the receiver sees the end of the stream, at
// once when no request is open before it, else on the receive after the one
// that brought the earlier request's end.
TEST_F(ReceiveTapTest, AnOversizedHeadIsAnsweredAndEndsTheStream) {
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string big = "GET /" + std::string(StreamScreen::kMaxHeadBytes, 'a');
  struct Case {
    const char* why;
    std::string stream;
    bool deferred;
  } cases[] = {
      {"alone", big, false},
      {"after a request received before", get, false},
      {"behind a request in the same receive", get + big, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    StreamScreen screen;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    TapSocket(fds[1], &screen);
    std::string stream = c.stream;
    char buffer[16384];
    if (c.stream == get) {
      // The earlier request comes in a receive of its own.
      ASSERT_EQ(write(fds[0], get.data(), get.size()), static_cast<ssize_t>(get.size()));
      ASSERT_EQ(recv(fds[1], buffer, sizeof buffer, 0), static_cast<ssize_t>(get.size()));
      stream = big;
    }
    ASSERT_EQ(write(fds[0], stream.data(), stream.size()), static_cast<ssize_t>(stream.size()));
    if (c.deferred) {
      EXPECT_EQ(recv(fds[1], buffer, sizeof buffer, 0), static_cast<ssize_t>(stream.size()));
      // The earlier request is answered meanwhile; nothing more has come.
      EXPECT_EQ(recv(fds[1], buffer, sizeof buffer, MSG_DONTWAIT), 0);
    } else {
      EXPECT_EQ(recv(fds[1], buffer, sizeof buffer, 0), 0);
    }
    UntapSocket(fds[1], &screen);
    close(fds[1]);
    std::string reply;
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) reply.append(buffer, n);
    close(fds[0]);
    EXPECT_EQ(reply.rfind("HTTP/1.1 431 Request Header Fields Too Large\r\n", 0), 0u) << reply;
    EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos);
    EXPECT_NE(reply.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
    const std::string body = std::string(StreamScreen::kHeadTooLarge) + "\n";
    EXPECT_EQ(reply.substr(reply.size() - body.size()), body);
  }
}

}  // namespace
}  // namespace ws::platform::runtime
