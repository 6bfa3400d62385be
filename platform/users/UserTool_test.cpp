#include "platform/users/UserTool.h"

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/users/UserTable.h"
#include "testing/Process.h"
#include "testing/Scoped.h"
#include "testing/TempDir.h"

namespace zorv::platform::users {
namespace {

using ::zorv::testing::TempDir;

struct ToolResult {
  int status;
  std::string out;
  std::string err;
};

class UserToolTest : public ::testing::Test {
 protected:
  // Runs the tool on the test's data directory with input on standard input.
  ToolResult Run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), {"--data", dir_.Path()});
    return RunRaw(args, input);
  }

  static ToolResult RunRaw(const std::vector<std::string>& args, const std::string& input) {
    std::string buffer = input;
    // fmemopen refuses a zero-sized buffer; an empty stream is then one byte
    // that reads as end of file.
    std::FILE* in =
        buffer.empty() ? std::fopen("/dev/null", "r") : fmemopen(buffer.data(), buffer.size(), "r");
    std::ostringstream out, err;
    const int status = RunUserTool(args, in, out, err);
    std::fclose(in);
    return {status, out.str(), err.str()};
  }

  UserTable Table() const { return UserTable::Load(dir_.Path()); }

  TempDir dir_;
};

TEST_F(UserToolTest, AddListRemove) {
  EXPECT_EQ(Run({"add", "admin"}, "first pw\n").status, kToolOk);
  EXPECT_EQ(Run({"add", "ops"}, "second\n").status, kToolOk);
  EXPECT_TRUE(Table().CheckPassword("admin", "first pw"));
  EXPECT_TRUE(Table().CheckPassword("ops", "second"));

  const ToolResult list = Run({"list"});
  EXPECT_EQ(list.status, kToolOk);
  EXPECT_EQ(list.out, "admin\nops\n");

  EXPECT_EQ(Run({"remove", "admin"}).status, kToolOk);
  EXPECT_EQ(Table().Names(), std::vector<std::string>{"ops"});
}

TEST_F(UserToolTest, PasswdChangesOnlyThatUser) {
  Run({"add", "admin"}, "old\n");
  Run({"add", "ops"}, "ops-pw\n");
  EXPECT_EQ(Run({"passwd", "admin"}, "new\n").status, kToolOk);
  EXPECT_TRUE(Table().CheckPassword("admin", "new"));
  EXPECT_FALSE(Table().CheckPassword("admin", "old"));
  EXPECT_TRUE(Table().CheckPassword("ops", "ops-pw"));
}

TEST_F(UserToolTest, PasswordIsExactlyTheFirstLine) {
  const struct {
    const char* reason;
    std::string input;
    std::string password;
  } kCases[] = {
      {"line end removed", "pw\n", "pw"},
      {"CR LF removed", "pw\r\n", "pw"},
      {"no line end at all", "pw", "pw"},
      {"only the first line counts", "pw\nsecond line\n", "pw"},
      {"inner and outer spaces kept", " p w \n", " p w "},
      {"longest allowed", std::string(kMaxPasswordLength, 'x') + "\n",
       std::string(kMaxPasswordLength, 'x')},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    Run({"remove", "u"});
    ASSERT_EQ(Run({"add", "u"}, c.input).status, kToolOk);
    EXPECT_TRUE(Table().CheckPassword("u", c.password));
  }
}

TEST_F(UserToolTest, FailuresChangeNothing) {
  Run({"add", "admin"}, "pw\n");
  const std::string before = dir_.Read(kUserFileName);
  const struct {
    const char* reason;
    std::vector<std::string> args;
    std::string input;
    int status;
  } kCases[] = {
      {"no command", {}, "", kToolUsage},
      {"unknown command", {"delete", "admin"}, "", kToolUsage},
      {"add without a name", {"add"}, "pw\n", kToolUsage},
      {"password on the command line", {"add", "bob", "secret"}, "", kToolUsage},
      {"list with an argument", {"list", "x"}, "", kToolUsage},
      {"user exists", {"add", "admin"}, "pw2\n", kToolFailed},
      {"remove unknown user", {"remove", "bob"}, "", kToolFailed},
      {"passwd unknown user", {"passwd", "bob"}, "pw\n", kToolFailed},
      {"invalid name", {"add", "a:b"}, "pw\n", kToolFailed},
      {"no input", {"add", "bob"}, "", kToolFailed},
      {"empty line", {"add", "bob"}, "\n", kToolFailed},
      {"CR only", {"add", "bob"}, "\r\n", kToolFailed},
      {"password too long",
       {"add", "bob"},
       std::string(kMaxPasswordLength + 1, 'x') + "\n",
       kToolFailed},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    const ToolResult r = Run(c.args, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_FALSE(r.err.empty());
    EXPECT_EQ(dir_.Read(kUserFileName), before);
  }
  EXPECT_EQ(RunRaw({"--data"}, "").status, kToolUsage);
}

TEST_F(UserToolTest, ReportsAnUnreadableTableWithoutRewritingIt) {
  dir_.Write(kUserFileName, "no equals sign here\n");
  const ToolResult r = Run({"add", "bob"}, "pw\n");
  EXPECT_EQ(r.status, kToolFailed);
  EXPECT_NE(r.err.find("line 1"), std::string::npos) << r.err;
  EXPECT_EQ(dir_.Read(kUserFileName), "no equals sign here\n");
}

TEST_F(UserToolTest, NeverShowsThePassword) {
  const std::string password = "Very-Secret-42";
  ToolResult r = Run({"add", "admin"}, password + "\n");
  std::string shown = r.out + r.err;
  r = Run({"add", "admin"}, password + "\n");  // fails: exists
  shown += r.out + r.err;
  r = Run({"list"});
  shown += r.out + r.err;
  EXPECT_EQ(shown.find(password), std::string::npos) << shown;
  EXPECT_EQ(dir_.Read(kUserFileName).find(password), std::string::npos);
}

TEST_F(UserToolTest, DataDirectoryDefaultsToTheSystemRoot) {
  const std::string data = dir_.Path() + "/usr/local/pellar/share/ZorvAuth/data";
  zorv::testing::MakeDirs(data);
  ToolResult r;
  {
    const zorv::testing::ScopedEnv root("ZORVSYSROOT", dir_.Path());
    r = RunRaw({"add", "admin"}, "pw\n");
  }
  EXPECT_EQ(r.status, kToolOk) << r.err;
  EXPECT_TRUE(UserTable::Load(data).CheckPassword("admin", "pw"));
}

// The installed program: the same behaviour through a real standard input.
TEST_F(UserToolTest, ProgramReadsPasswordFromStandardInput) {
  const auto tool = [this](const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = zorv::testing::BuiltProgram(ZORVAUTH_USER_PROGRAM);
    argv.insert(argv.end(), {"--data", dir_.Path()});
    argv.insert(argv.end(), args.begin(), args.end());
    return zorv::testing::RunProgram(argv, input);
  };
  const zorv::testing::ProgramResult added = tool({"add", "admin"}, "piped pw\n");
  EXPECT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(Table().CheckPassword("admin", "piped pw"));
  EXPECT_EQ(tool({"add", "bob", "pw"}, "").status, kToolUsage);
  EXPECT_FALSE(Table().Contains("bob"));
}

}  // namespace
}  // namespace zorv::platform::users
