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

}  // namespace
}  // namespace ws::platform::runtime
