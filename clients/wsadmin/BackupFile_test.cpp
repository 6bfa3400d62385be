#include "clients/wsadmin/BackupFile.h"

#include <gtest/gtest.h>

#include <string>

namespace wsadmin {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(BackupFile, LayoutIsMagicKindSaltLengthSaltEnvelope) {
  BackupFile b;
  b.key = BackupKey::kBundlePassword;
  b.salt = B("0123456789abcdef");
  b.envelope = B("ENVELOPE");
  EXPECT_EQ(WriteBackupFile(b), B(std::string("WSADMBK1\x01\x10") + "0123456789abcdef" + "ENVELOPE"));
}

TEST(BackupFile, BothKindsReadBack) {
  for (const BackupKey key : {BackupKey::kBundlePassword, BackupKey::kLoginPassword}) {
    BackupFile b;
    b.key = key;
    b.salt = Bytes(255, 7);
    b.envelope = Bytes(48, 9);
    const BackupFile back = ReadBackupFile(WriteBackupFile(b));
    EXPECT_EQ(back.key, key);
    EXPECT_EQ(back.salt, b.salt);
    EXPECT_EQ(back.envelope, b.envelope);
  }
}

TEST(BackupFile, AFileWithoutTheMagicIsABareBundle) {
  for (const std::string& text : {std::string("x"), std::string("WSADMBK"), std::string(32, '\xAA')}) {
    const BackupFile back = ReadBackupFile(B(text));
    EXPECT_EQ(back.key, BackupKey::kBare);
    EXPECT_TRUE(back.salt.empty());
    EXPECT_EQ(back.envelope, B(text));
  }
}

TEST(BackupFile, MalformedFilesAreRefused) {
  const std::string magic = "WSADMBK1";
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header cut after the magic", magic},
      {"header cut after the kind", magic + "\x01"},
      {"unknown kind", magic + std::string("\x03\x01") + "s" + "E"},
      {"kind zero", magic + std::string("\x00\x01", 2) + "s" + "E"},
      {"salt of zero bytes", magic + std::string("\x01\x00", 2) + "E"},
      {"salt longer than the file", magic + "\x01\x10" + "short"},
      {"no envelope after the salt", magic + "\x01\x02" + "ss"},
  };
  for (const auto& c : cases) {
    EXPECT_THROW(ReadBackupFile(B(c.bytes)), BackupFileError) << c.what;
  }
}

TEST(BackupFile, WritingRefusesWhatCannotBeRead) {
  BackupFile b;
  b.salt = B("salt");
  b.envelope = B("E");
  EXPECT_THROW(WriteBackupFile(b), BackupFileError);  // kBare
  b.key = BackupKey::kBundlePassword;
  b.salt.clear();
  EXPECT_THROW(WriteBackupFile(b), BackupFileError);
  b.salt = Bytes(256, 1);
  EXPECT_THROW(WriteBackupFile(b), BackupFileError);
  b.salt = B("salt");
  b.envelope.clear();
  EXPECT_THROW(WriteBackupFile(b), BackupFileError);
}

}  // namespace
}  // namespace wsadmin
