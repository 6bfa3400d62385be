#include "clients/wsadmin/Secret.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

namespace wsadmin {
namespace {

class SecretFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/wsadmin-secret-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::close(fd);
    path_ = name;
  }
  void TearDown() override { std::remove(path_.c_str()); }
  void Write(const std::string& bytes) { std::ofstream(path_, std::ios::binary) << bytes; }
  std::string path_;
};

TEST_F(SecretFile, TheFirstLineWithoutItsLineEnd) {
  const struct {
    std::string bytes;
    std::string password;
  } cases[] = {
      {"pw\n", "pw"},
      {"pw\r\n", "pw"},
      {"pw", "pw"},
      {"p w:x\nsecond line\n", "p w:x"},
      {std::string(kMaxPasswordLength, 'a') + "\n", std::string(kMaxPasswordLength, 'a')},
  };
  for (const auto& c : cases) {
    Write(c.bytes);
    EXPECT_EQ(ReadSecretFile(path_).Text(), c.password);
  }
}

TEST_F(SecretFile, EmptyOverlongOrMissingFilesAreRefused) {
  for (const std::string& bytes : {std::string(), std::string("\n"), std::string("\r\n"),
                                   std::string(kMaxPasswordLength + 1, 'a')}) {
    Write(bytes);
    EXPECT_THROW(ReadSecretFile(path_), SecretError) << bytes.size();
  }
  EXPECT_THROW(ReadSecretFile(path_ + ".missing"), SecretError);
}

TEST(Secret, MovingLeavesTheSourceEmpty) {
  Secret a(std::string("text"));
  Secret b(std::move(a));
  EXPECT_TRUE(a.Empty());  // NOLINT: checked on purpose after the move
  EXPECT_EQ(b.Text(), "text");
  Secret c;
  c = std::move(b);
  EXPECT_TRUE(b.Empty());  // NOLINT
  EXPECT_EQ(c.Text(), "text");
}

}  // namespace
}  // namespace wsadmin
