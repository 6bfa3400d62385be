#include "certs/DirectoryUpdate.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/Process.h"
#include "testing/Scoped.h"
#include "testing/TempDir.h"
#include "zorv/qor/osdep/PosixError.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::NarrowString;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.Path();
    ASSERT_FALSE(dir_.empty());
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  void Put(const std::string& name, const std::string& text, mode_t mode) {
    std::ofstream(Path(name), std::ios::binary) << text;
    ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
  }
  std::string Get(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  mode_t Mode(const std::string& name) const {
    struct stat st;
    EXPECT_EQ(::lstat(Path(name).c_str(), &st), 0);
    return st.st_mode;
  }
  std::vector<std::string> Entries() const { return tmp_.Entries(); }
  void Replace(const std::string& name, const std::string& text) {
    ReplaceFileContent(NarrowString(dir_.c_str()), NarrowString(name.c_str()),
                       reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  zorv::testing::TempDir tmp_;
  std::string dir_;
};

TEST_F(ReplaceFileTest, NewFilesGet0600LessTheUmask) {
  const std::pair<mode_t, mode_t> cases[] = {{022, 0600}, {077, 0600}, {0277, 0400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const mode_t old = ::umask(c.first);
    const std::string name = "new" + std::to_string(c.first) + ".key";
    Replace(name, "fresh");
    ::umask(old);
    EXPECT_EQ(Mode(name) & 07777, c.second);
    EXPECT_EQ(Get(name), "fresh");
  }
}

TEST_F(ReplaceFileTest, ExistingFileKeepsItsModeAndGetsTheWholeContent) {
  Put("a.cer", std::string(10000, 'o'), 0644);
  const std::string content(70000, 'n');
  Replace("a.cer", content);
  EXPECT_EQ(Mode("a.cer") & 07777, 0644u);
  EXPECT_EQ(Get("a.cer"), content);
  Replace("a.cer", "");
  EXPECT_EQ(Get("a.cer"), "");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.cer"});
}

TEST_F(ReplaceFileTest, SymbolicLinkIsReplacedNotFollowed) {
  Put("elsewhere", "keep me", 0600);
  ASSERT_EQ(::symlink(Path("elsewhere").c_str(), Path("s.key").c_str()), 0);
  Replace("s.key", "new");
  EXPECT_TRUE(S_ISREG(Mode("s.key")));
  EXPECT_EQ(Get("s.key"), "new");
  EXPECT_EQ(Get("elsewhere"), "keep me");
}

TEST_F(ReplaceFileTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  Put("b.key", "old key", 0600);
  // A file size limit makes the first write short and the next one fail, the
  // way a full disk does.
  {
    zorv::testing::FileSizeLimit limit(4096);
    EXPECT_THROW(Replace("b.key", std::string(100000, 'x')), zorv::qor::osdep::PosixError);
  }
  EXPECT_EQ(Get("b.key"), "old key");
  EXPECT_EQ(Entries(), std::vector<std::string>{"b.key"});
}

TEST_F(ReplaceFileTest, UnwritableDirectoryRaisesAndChangesNothing) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
  Put("c.key", "old", 0600);
  ASSERT_EQ(::chmod(dir_.c_str(), 0500), 0);
  EXPECT_THROW(Replace("c.key", "new"), zorv::qor::osdep::PosixError);
  ::chmod(dir_.c_str(), 0700);
  EXPECT_EQ(Get("c.key"), "old");
  EXPECT_EQ(Entries(), std::vector<std::string>{"c.key"});
}

TEST_F(ReplaceFileTest, NothingIsReplacedUntilEveryFileIsStaged) {
  Put("a.key", "old a", 0600);
  Put("b.key", "old b", 0600);
  {
    DirectoryUpdate update{NarrowString(dir_.c_str())};
    const std::string a = "new a";
    update.Stage(NarrowString("a.key"), reinterpret_cast<const std::uint8_t*>(a.data()), a.size());
    EXPECT_EQ(Get("a.key"), "old a");
    {
      zorv::testing::FileSizeLimit limit(4096);
      const std::string b(10000, 'b');
      EXPECT_THROW(update.Stage(NarrowString("b.key"), reinterpret_cast<const std::uint8_t*>(b.data()),
                                b.size()),
                   zorv::qor::osdep::PosixError);
    }
    // The update is abandoned without Commit.
  }
  EXPECT_EQ(Get("a.key"), "old a");
  EXPECT_EQ(Get("b.key"), "old b");
  EXPECT_EQ(Entries(), (std::vector<std::string>{"a.key", "b.key"}));
}

TEST_F(ReplaceFileTest, CommitReplacesInStagingOrder) {
  const int threads = zorv::testing::ThreadCount();
  DirectoryUpdate update{NarrowString(dir_.c_str())};
  for (const char* name : {"x.cer", "y.cer"}) {
    const std::string text = std::string("content of ") + name;
    update.Stage(NarrowString(name), reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }
  EXPECT_EQ(Entries().size(), 2u);  // two temporary files, no targets yet
  EXPECT_EQ(zorv::testing::ThreadCount(), threads) << "staged files are flushed by Commit, not in the background";
  update.Commit();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"x.cer", "y.cer"}));
  EXPECT_EQ(Get("y.cer"), "content of y.cer");
}

TEST_F(ReplaceFileTest, NameNearTheLengthLimitIsReplaced) {
  // 255 bytes is the longest name most file systems take; the temporary
  // file beside it must not need a longer one.
  const std::string name = std::string(251, 'n') + ".key";
  Put(name, "old", 0640);
  Replace(name, "new");
  EXPECT_EQ(Get(name), "new");
  EXPECT_EQ(Mode(name) & 07777, 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{name});
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
