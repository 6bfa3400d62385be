#include "platform/crypto/PrivateFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ini/IniTemporaryName.h"
#include "testing/TempDir.h"

namespace zorv::platform::crypto {
namespace {

// The temporary file carries its writer's id, so that a start-up can tell
// one whose writer was killed (and remove it) from one still being written.
TEST(PrivateFile, TemporaryBesideCarriesTheWritersId) {
  testing::TempDir dir;
  const std::string temporary = WriteTemporaryBeside(dir / "ws_apikey", "a:b:1\n", 6, 0600);
  const std::string name = temporary.substr(temporary.rfind('/') + 1);
  EXPECT_EQ(name.rfind(".ws_apikey.TMP" + std::to_string(::getpid()) + "-", 0), 0u) << name;
  pid_t pid = 0;
  EXPECT_TRUE(zorv::ini::IsTemporaryNameBeside(name.c_str(), &pid)) << name;
  EXPECT_EQ(pid, ::getpid());
  struct stat info {};
  ASSERT_EQ(::stat(temporary.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.Read(name), "a:b:1\n");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{name}) << "nothing but the temporary";
}

}  // namespace
}  // namespace zorv::platform::crypto
