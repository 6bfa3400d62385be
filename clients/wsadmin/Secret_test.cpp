/*
 * Checks how a password is read from a file, and how Secret wipes and moves its text. The file
 * tests share a fixture with one temporary file, which is rewritten before each read; the Secret
 * tests work in memory alone.
 */
#include "clients/wsadmin/Secret.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace wsadmin {
namespace {

class SecretFile : public ::testing::Test {
 protected:
  void Write(const std::string& bytes) { zorv::testing::WriteText(path_, bytes); }
  zorv::testing::TempDir dir_;
  // Must stay declared after dir_: members are initialised in declaration order, and this one
  // calls dir_.Write.
  const std::string path_ = dir_.Write("secret", "");
};

TEST_F(SecretFile, TheFirstLineWithoutItsLineEnd) {
  // The last case holds exactly kMaxPasswordLength bytes before its line end, so it also shows
  // that the line end does not count towards the limit.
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
  // A lone line end counts as empty too, since no password is left once it is removed. The last
  // entry is one byte over the limit.
  for (const std::string& bytes : {std::string(), std::string("\n"), std::string("\r\n"),
                                   std::string(kMaxPasswordLength + 1, 'a')}) {
    Write(bytes);
    EXPECT_THROW(ReadSecretFile(path_), SecretError) << bytes.size();
  }
  EXPECT_THROW(ReadSecretFile(path_ + ".missing"), SecretError);
}

// Wiping overwrites every byte the text held, in place (the string keeps
// its buffer, which is read back here), short and long texts alike.
TEST(Secret, WipeOverwritesEveryByte) {
  for (std::size_t length : {std::size_t{8}, std::size_t{100}, kMaxPasswordLength}) {
    SCOPED_TRACE(length);
    Secret secret(std::string(length, 'p'));
    const char* bytes = secret.Text().data();
    secret.Wipe();
    EXPECT_TRUE(secret.Empty());
    EXPECT_EQ(secret.Text().data(), bytes) << "the buffer moved; the test reads the wrong one";
    EXPECT_EQ(std::string(bytes, length), std::string(length, '\0'));
  }
}

TEST(Secret, MovingLeavesTheSourceEmpty) {
  Secret a(std::string("text"));
  Secret b(std::move(a));
  EXPECT_TRUE(a.Empty());  // NOLINT: checked on purpose after the move
  EXPECT_EQ(b.Text(), "text");
  // Starts out empty so that the next line goes through move assignment, not the move constructor
  // tested above.
  Secret c;
  c = std::move(b);
  EXPECT_TRUE(b.Empty());  // NOLINT
  EXPECT_EQ(c.Text(), "text");
}

}  // namespace
}  // namespace wsadmin
