/*
 * Runs LoadOrCreateRuntimeKey on files in a temporary directory: first creation and rereading,
 * files of the wrong size, a missing directory, threads racing for one path, and the default path.
 * GoogleTest builds a new fixture for each test, and SetUp only composes path_, so a test starts
 * without a key file unless it writes one.
 */
#include "platform/crypto/RuntimeKey.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TempDir.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::platform::crypto {
namespace {

class RuntimeKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.Path();
    // With an empty name, path_ would point into the file system's root directory.
    ASSERT_FALSE(dir_.empty());
    path_ = dir_ + "/ws_runtime.key";
  }

  std::vector<std::string> DirectoryEntries() const { return tmp_.Entries(); }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  zorv::testing::TempDir tmp_;
  std::string dir_;
  std::string path_;
};

TEST_F(RuntimeKeyTest, CreatesPrivateKeyFileOnceAndThenReadsIt) {
  const CryptoPP::SecByteBlock first = LoadOrCreateRuntimeKey(path_);
  ASSERT_EQ(first.size(), kRuntimeKeySize);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(kRuntimeKeySize));
  // The string is built from a range, since a random key may contain zero bytes that would end a C
  // string early.
  EXPECT_EQ(ReadAll(path_), std::string(first.begin(), first.end()));
  EXPECT_EQ(DirectoryEntries(), std::vector<std::string>{"ws_runtime.key"})
      << "no temporary file may stay behind";

  // The file exists now, so this call must read it; a newly made key would differ.
  const CryptoPP::SecByteBlock second = LoadOrCreateRuntimeKey(path_);
  EXPECT_TRUE(first == second);
}

TEST_F(RuntimeKeyTest, KeysOfTwoFilesDiffer) {
  const CryptoPP::SecByteBlock a = LoadOrCreateRuntimeKey(path_);
  const CryptoPP::SecByteBlock b = LoadOrCreateRuntimeKey(dir_ + "/other.key");
  EXPECT_FALSE(a == b);
}

TEST_F(RuntimeKeyTest, RefusesExistingFileOfWrongSizeAndKeepsIt) {
  // The loader asks for up to 33 bytes and accepts exactly 32, so 31 and 33 are the nearest sizes
  // it must refuse.
  const struct {
    const char* reason;
    std::string content;
  } kCases[] = {
      {"empty file", ""},
      {"one byte short", std::string(kRuntimeKeySize - 1, 'x')},
      {"one byte too many", std::string(kRuntimeKeySize + 1, 'x')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    // The unnamed stream closes at the end of this statement, so the content is written out before
    // the key is loaded.
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_THROW(LoadOrCreateRuntimeKey(path_), RuntimeKeyError);
    EXPECT_EQ(ReadAll(path_), c.content);
  }
}

TEST_F(RuntimeKeyTest, MissingDirectoryIsAnError) {
  // Opening fails with ENOENT, which counts as a key not yet made, so the error comes from the
  // attempt to create the file.
  EXPECT_THROW(LoadOrCreateRuntimeKey(dir_ + "/no/such/dir/key"), zorv::qor::osdep::PosixError);
}

TEST_F(RuntimeKeyTest, ConcurrentCreatorsAgreeOnOneKey) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each one writes its own element and needs no lock.
  std::vector<std::string> keys(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const CryptoPP::SecByteBlock key = LoadOrCreateRuntimeKey(path_);
      keys[i].assign(key.begin(), key.end());
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 1; i < kThreads; ++i) EXPECT_EQ(keys[i], keys[0]) << "thread " << i;
  EXPECT_EQ(ReadAll(path_), keys[0]);
  EXPECT_EQ(DirectoryEntries().size(), 1u);
}

TEST_F(RuntimeKeyTest, DefaultPathLiesUnderTheSystemRoot) {
  ASSERT_EQ(::mkdir((dir_ + "/etc").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((dir_ + "/etc/pellar").c_str(), 0700), 0);
  // Copied before setenv, which may invalidate the pointer. The null check below tells an unset
  // variable from an empty one when restoring it.
  const char* old = std::getenv("ZORVSYSROOT");
  const std::string saved = old ? old : "";
  ::setenv("ZORVSYSROOT", dir_.c_str(), 1);
  const CryptoPP::SecByteBlock key = LoadOrCreateRuntimeKey();
  if (old) {
    ::setenv("ZORVSYSROOT", saved.c_str(), 1);
  } else {
    ::unsetenv("ZORVSYSROOT");
  }
  EXPECT_EQ(ReadAll(dir_ + "/etc/pellar/ws_runtime.key"), std::string(key.begin(), key.end()));
}

}  // namespace
}  // namespace zorv::platform::crypto
