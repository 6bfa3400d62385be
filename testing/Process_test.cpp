#include "testing/Process.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace zorv::testing {
namespace {

TEST(RunProgram, ReportsStatusOutputAndErrorApart) {
  const std::string big(1 << 20, 'x');  // far more than a pipe holds
  const struct {
    const char* reason;
    std::vector<std::string> argv;
    std::string input;
    ProgramResult expected;
  } kCases[] = {
      {"input to output", {"cat"}, "piped pw\n", {0, "piped pw\n", ""}},
      {"no input reads as end of file", {"cat"}, "", {0, "", ""}},
      {"exit status and error output",
       {"sh", "-c", "echo out; echo err >&2; exit 3"},
       "",
       {3, "out\n", "err\n"}},
      {"arguments reach the program unchanged, no shell between",
       {"printf", "%s|", "a b", "$HOME", "'q'", ";true"},
       "",
       {0, "a b|$HOME|'q'|;true|", ""}},
      {"large input the program never reads", {"true"}, big, {0, "", ""}},
      {"large input through to output", {"cat"}, big, {0, big, ""}},
      {"a signal ends it", {"sh", "-c", "kill -TERM $$"}, "", {-1, "", ""}},
      {"no such program", {"zorv-no-such-program"}, "", {-1, "", ""}},
      {"no words", {}, "", {-1, "", ""}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    const ProgramResult r = RunProgram(c.argv, c.input);
    EXPECT_EQ(r.status, c.expected.status);
    EXPECT_EQ(r.out.size(), c.expected.out.size());
    EXPECT_TRUE(r.out == c.expected.out);
    EXPECT_EQ(r.err, c.expected.err);
  }
}

TEST(RunProgram, LargeOutputOnBothStreamsAtOnce) {
  // Each stream fills its pipe while the other waits: read one after the
  // other, the program would never end.
  const ProgramResult r = RunProgram(
      {"sh", "-c",
       "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; head -c 300000 /dev/zero"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), 600000u);
  EXPECT_EQ(r.err.size(), 300000u);
}

TEST(BuiltProgram, EndsWithThePath) {
  const std::vector<std::string> words = BuiltProgram("/build/bin/tool");
  ASSERT_FALSE(words.empty());
  EXPECT_EQ(words.back(), "/build/bin/tool");
}

TEST(CopyFile, CopiesBytesOrSaysWhyNot) {
  TempDir dir;
  const std::string binary("a\0b\r\n", 5);
  dir.Write("from", binary);
  dir.Write("empty", "");
  dir.Write("to", "old and longer content");
  EXPECT_TRUE(CopyFile(dir / "from", dir / "to"));
  EXPECT_EQ(dir.Read("to"), binary);
  EXPECT_TRUE(CopyFile(dir / "empty", dir / "to"));
  EXPECT_EQ(dir.Read("to"), "");
  EXPECT_FALSE(CopyFile(dir / "missing", dir / "to2"));
  EXPECT_FALSE(CopyFile(dir / "from", dir / "no/such/dir/to"));
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"empty", "from", "to"}));
}

}  // namespace
}  // namespace zorv::testing
