#include "zorv/qor/osdep/FindFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace zorv::qor::osdep {
namespace {

using testing::TempDir;

class FindFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"b.txt", "a.txt", ".hidden.txt", "c.dat", "B.txt"})
      dir_.Write(name, "x");
    mkdir((dir_ / "dir2").c_str(), 0755);
    mkdir((dir_ / "dir1").c_str(), 0755);
    mkdir((dir_ / ".hiddendir").c_str(), 0755);
    symlink("a.txt", (dir_ / "link.txt").c_str());
    symlink("../elsewhere", (dir_ / "dirlink").c_str());
  }

  // The results relative to the test directory ("/" + name for entries
  // below it; raw texts, e.g. resolved links, stay as they are).
  std::vector<std::string> Find(const std::string& pattern, int flags, bool ignoreErrors = true) {
    const Vector<WideString> found =
        FindFiles(WideString((dir_ / pattern).c_str()), flags, ignoreErrors);
    EXPECT_EQ(found.Capacity(), found.Size());
    std::vector<std::string> names;
    for (const WideString& entry : found) {
      std::string text(NarrowString(entry).CStr());
      if (text.compare(0, dir_.Path().size(), dir_.Path()) == 0)
        text = text.substr(dir_.Path().size());
      names.push_back(text);
    }
    return names;
  }

  TempDir dir_;
};

using Names = std::vector<std::string>;

TEST_F(FindFilesTest, PatternsAndFlags) {
  struct Case {
    const char* why;
    const char* pattern;
    int flags;
    Names expected;
  } cases[] = {
      {"sorted, hidden files left out", "*.txt", 0, {"/B.txt", "/a.txt", "/b.txt", "/link.txt"}},
      {"hidden files included",
       "*.txt",
       FindIncludeHidden,
       {"/.hidden.txt", "/B.txt", "/a.txt", "/b.txt", "/link.txt"}},
      {"no match is an empty result", "*.none", 0, {}},
      {"character class", "[ab].txt", 0, {"/a.txt", "/b.txt"}},
      {"directories only, marked", "*", FindDirectoriesOnly, {"/dir1/", "/dir2/"}},
      {"hidden directories, dot entries dropped",
       ".*",
       FindDirectoriesOnly | FindIncludeHidden,
       {"/.hiddendir/"}},
      {"links replaced by their raw text", "*link*", FindResolveLinks, {"../elsewhere", "a.txt"}},
      {"links kept without the flag", "link.txt", 0, {"/link.txt"}},
      {"dot entries appended after the matches",
       "?.txt",
       FindAddDotEntries,
       {"/B.txt", "/a.txt", "/b.txt", "/.", "/.."}},
      {"no braces", "{a,b}.txt", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(Find(c.pattern, c.flags), c.expected);
  }
}

TEST_F(FindFilesTest, ShortFormIsUnflaggedAndTolerant) {
  const Vector<WideString> found = FindFiles(WideString((dir_ / "*.dat").c_str()));
  ASSERT_EQ(found.Size(), 1u);
  EXPECT_EQ(std::string(NarrowString(found[0]).CStr()), dir_ / "c.dat");
  EXPECT_TRUE(FindFiles(WideString((dir_ / "nothing/*").c_str())).IsEmpty());
}

}  // namespace
}  // namespace zorv::qor::osdep
