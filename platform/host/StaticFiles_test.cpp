/*
 * Builds small directories on disk, loads them with StaticFiles::Load and checks what Find serves
 * afterwards. The fixture gives each test its own directory and problems_ list; files must be
 * written before Load, since a loaded set does not follow later changes on disk. Several tests
 * also count problems_, so an entry dropped without a report fails them. The last two tests need
 * no directory of their own and call the static functions directly.
 */
#include "platform/host/StaticFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace ws::platform::runtime {
namespace {

class StaticFilesTest : public ::testing::Test {
 protected:
  // The temporary stream dies at the end of the statement, which flushes and closes the file
  // before Load reads it. Parent directories must exist already, as an ofstream creates none.
  void Write(const std::string& relative, const std::string& content) {
    std::ofstream(dir_.Path() + "/" + relative, std::ios::binary) << content;
  }
  void MakeDir(const std::string& relative) {
    // On failure ASSERT_EQ leaves only this helper; the test is marked failed but its body goes
    // on.
    ASSERT_EQ(mkdir((dir_.Path() + "/" + relative).c_str(), 0755), 0);
  }
  StaticFiles Load() { return StaticFiles::Load(dir_.Path(), problems_); }

  zorv::testing::TempDir dir_;
  std::vector<std::string> problems_;
};

TEST_F(StaticFilesTest, MapsIndexAndConsolePaths) {
  Write("index.html", "<p>hi</p>");
  MakeDir("js");
  Write("js/app.js", "export {};");
  StaticFiles files = Load();
  ASSERT_NE(files.Find("/"), nullptr);
  EXPECT_EQ(files.Find("/")->body, "<p>hi</p>");
  EXPECT_EQ(files.Find("/")->contentType, "text/html; charset=utf-8");
  EXPECT_EQ(files.Find("/console/index.html")->body, "<p>hi</p>");
  ASSERT_NE(files.Find("/console/js/app.js"), nullptr);
  EXPECT_EQ(files.Find("/console/js/app.js")->contentType, "text/javascript; charset=utf-8");
  EXPECT_TRUE(problems_.empty());
}

TEST_F(StaticFilesTest, LooksUpExactPathsOnly) {
  Write("index.html", "x");
  MakeDir("js");
  Write("js/app.js", "y");
  StaticFiles files = Load();
  // Near misses of stored paths: dot segments, a doubled or trailing slash, a percent escape,
  // other letter case, a missing prefix. Nothing is normalised or decoded before the lookup.
  for (const char* path : {"/console/../index.html", "/console/js/../index.html",
                           "/console//js/app.js", "/console/js/app.js/", "/console/js%2fapp.js",
                           "/console/JS/app.js", "/index.html", "/console/", "/console"}) {
    EXPECT_EQ(files.Find(path), nullptr) << path;
  }
}

TEST_F(StaticFilesTest, SkipsWhatItMustNotServe) {
  Write("index.html", "x");
  Write(".hidden.js", "secret");
  Write("notes.md", "unknown type");
  Write("we ird.js", "odd name");
  // The link's name has a known extension, so only its not being a regular file keeps it out.
  ASSERT_EQ(symlink("/etc/passwd", (dir_.Path() + "/passwd.txt").c_str()), 0);
  Write("big.js", std::string(StaticFiles::kMaxFileSize + 1, 'a'));
  StaticFiles files = Load();
  EXPECT_EQ(files.size(), 2u);  // "/" and "/console/index.html"
  for (const char* path : {"/console/.hidden.js", "/console/notes.md", "/console/we ird.js",
                           "/console/passwd.txt", "/console/big.js"}) {
    EXPECT_EQ(files.Find(path), nullptr) << path;
  }
  EXPECT_EQ(problems_.size(), 5u);
}

// Sparse files whose sizes wrap to small ones in 32 bits: skipped as too
// large on every width, never served cut short.
TEST_F(StaticFilesTest, SizesPast2To32AreTooLarge) {
  Write("index.html", "x");
  for (const char* name : {"wrap.js", "wrap2.js"}) Write(name, "");
  // Cut to 32 bits, 2^32 + 5 is 5 and 2^33 + 7 is 7, both far below kMaxFileSize. truncate needs
  // an existing file, hence the empty ones first.
  ASSERT_EQ(truncate((dir_.Path() + "/wrap.js").c_str(), (off_t{1} << 32) + 5), 0);
  ASSERT_EQ(truncate((dir_.Path() + "/wrap2.js").c_str(), (off_t{1} << 33) + 7), 0);
  StaticFiles files = Load();
  EXPECT_EQ(files.Find("/console/wrap.js"), nullptr);
  EXPECT_EQ(files.Find("/console/wrap2.js"), nullptr);
  EXPECT_EQ(problems_.size(), 2u);
}

TEST_F(StaticFilesTest, BoundsTheDepth) {
  std::string path;
  // With kMaxDepth 4 the loop runs five times, so deep.js lies one directory too deep.
  for (int i = 0; i <= StaticFiles::kMaxDepth; ++i) {
    path += "d/";
    MakeDir(path);
  }
  Write(path + "deep.js", "z");
  StaticFiles files = Load();
  EXPECT_EQ(files.size(), 0u);
  EXPECT_EQ(problems_.size(), 1u);
}

TEST_F(StaticFilesTest, BoundsTheNumberOfFiles) {
  // Writes 257 files, one past the bound. Which one is left out is not fixed here, so the hits are
  // counted instead.
  for (std::size_t i = 0; i <= StaticFiles::kMaxFiles; ++i) Write(std::to_string(i) + ".txt", "x");
  StaticFiles files = Load();
  std::size_t served = 0;
  for (std::size_t i = 0; i <= StaticFiles::kMaxFiles; ++i) {
    served += files.Find("/console/" + std::to_string(i) + ".txt") != nullptr ? 1 : 0;
  }
  EXPECT_EQ(served, StaticFiles::kMaxFiles);
  EXPECT_EQ(problems_.size(), 1u);
}

TEST_F(StaticFilesTest, EtagFollowsContent) {
  Write("a.js", "one");
  Write("b.js", "two");
  Write("c.js", "one");
  StaticFiles files = Load();
  EXPECT_EQ(files.Find("/console/a.js")->etag, files.Find("/console/c.js")->etag);
  EXPECT_NE(files.Find("/console/a.js")->etag, files.Find("/console/b.js")->etag);
}

TEST(StaticFilesLoad, MissingDirectoryIsEmptyAndQuiet) {
  std::vector<std::string> problems;
  StaticFiles files = StaticFiles::Load("/nonexistent-console-dir", problems);
  EXPECT_EQ(files.size(), 0u);
  EXPECT_TRUE(problems.empty());
}

TEST(StaticFilesPaths, ConsolePaths) {
  EXPECT_TRUE(StaticFiles::IsConsolePath("/"));
  EXPECT_TRUE(StaticFiles::IsConsolePath("/console/x.js"));
  EXPECT_FALSE(StaticFiles::IsConsolePath("/console"));
  EXPECT_FALSE(StaticFiles::IsConsolePath("/SysAdmin/GetServerTime"));
  EXPECT_FALSE(StaticFiles::IsConsolePath("/login"));
}

}  // namespace
}  // namespace ws::platform::runtime
