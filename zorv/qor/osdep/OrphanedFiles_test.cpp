#include "zorv/qor/osdep/OrphanedFiles.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ini/IniTemporaryName.h"
#include "testing/Process.h"
#include "testing/TempDir.h"

namespace zorv::qor::osdep {
namespace {

class OrphanedFilesTest : public ::testing::Test {
 protected:
  void Put(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const char* name : created_) {
      struct stat info;
      if (::lstat((dir_ + "/" + name).c_str(), &info) == 0) names.push_back(name);
    }
    return names;
  }
  const zorv::testing::TempDir temp_;
  const std::string dir_ = temp_.Path();
  std::vector<const char*> created_;
};

// The name mkstemp makes of the template that makeTemplate gives for a
// directory is recognised, with this process's id as its writer's.
void ExpectMkstempNameRecognised(const std::function<std::string(const std::string&)>& makeTemplate,
                                 WriterOfFile recognise) {
  const zorv::testing::TempDir dir;
  std::string pattern = makeTemplate(dir.Path() + "/");
  const int fd = ::mkstemp(&pattern[0]);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ::unlink(pattern.c_str());
  pid_t pid = 0;
  EXPECT_TRUE(recognise(pattern.c_str() + dir.Path().size() + 1, &pid)) << pattern;
  EXPECT_EQ(pid, ::getpid());
}

struct NameCase {
  const char* name;
  bool recognised;
  pid_t pid;
};

void ExpectNames(WriterOfFile recognise, const std::vector<NameCase>& cases) {
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    pid_t pid = 0;
    EXPECT_EQ(recognise(c.name, &pid), c.recognised);
    if (c.recognised) {
      EXPECT_EQ(pid, c.pid);
    }
  }
}

TEST(IniTemporaryName, TemplateMadeByMkstempIsRecognised) {
  ExpectMkstempNameRecognised(&zorv::ini::UniqueTemporaryTemplate,
                              &zorv::ini::IsUniqueTemporaryName);
}

TEST(IniTemporaryName, OnlyTheWritersOwnNames) {
  ExpectNames(&zorv::ini::IsUniqueTemporaryName,
              {
                  {"ini$$.TMP42-aZ09xy", true, 42},
                  {"ini$$.TMPaZ09xy", false, 0},      // no writer id: not ours to judge
                  {"ini$$.TMP42-aZ09x", false, 0},    // five unique characters
                  {"ini$$.TMP42-aZ09xyz", false, 0},  // seven
                  {"ini$$.TMP42-aZ.9xy", false, 0},
                  {"ini$$.TMP0-aZ09xy", false, 0},
                  {"ini$$.TMP-aZ09xy", false, 0},
                  {"ini$$.TMP1234567890-aZ09xy", false, 0},
                  {"a.TMP", false, 0},
                  {"users.ini", false, 0},
              });
}

TEST(IniTemporaryName, TemporaryBesideAFileNamesItsTargetAndWriter) {
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(zorv::ini::TemporaryTemplateBeside("/some/dir/ws_apikey"),
            "/some/dir/.ws_apikey.TMP" + pid + "-XXXXXX");
  EXPECT_EQ(zorv::ini::TemporaryTemplateBeside("users.ini"), ".users.ini.TMP" + pid + "-XXXXXX");
  ExpectMkstempNameRecognised(
      [](const std::string& dir) { return zorv::ini::TemporaryTemplateBeside(dir + "ws_apikey"); },
      &zorv::ini::IsTemporaryNameBeside);
  ExpectNames(&zorv::ini::IsTemporaryNameBeside,
              {
                  {".ws_apikey.TMP42-aZ09xy", true, 42},
                  {".a.TMP7-abcdef", true, 7},
                  {".x.TMP.y.TMP42-aZ09xy", true, 42},  // the last mark counts
                  {".ws_apikey.aZ09xy", false, 0},      // no writer id: not ours to judge
                  {".TMP42-aZ09xy", false, 0},          // no target name
                  {"..TMP42-aZ09xy", false, 0},
                  {"ws_apikey.TMP42-aZ09xy", false, 0},  // no leading dot
                  {".ws_apikey.TMP42-aZ09x", false, 0},
                  {".ws_apikey.TMP42-aZ09xyz", false, 0},
                  {".ws_apikey.TMP0-aZ09xy", false, 0},
                  {".ws_apikey.TMP-aZ09xy", false, 0},
                  {".ws_apikey.TMP1234567890-aZ09xy", false, 0},
                  {"ini$$.TMP42-aZ09xy", false, 0},  // the INI writer's scheme
                  {"ws_apikey", false, 0},
              });
}

TEST_F(OrphanedFilesTest, RemovesOnlyFilesWhoseWriterIsGone) {
  const std::string gone = std::to_string(zorv::testing::GonePid());
  const std::string self = std::to_string(::getpid());
  const std::string live = std::to_string(::getppid());
  const std::string goneFile = "ini$$.TMP" + gone + "-abcdef";
  const std::string ownFile = "ini$$.TMP" + self + "-abcdef";
  const std::string liveFile = "ini$$.TMP" + live + "-abcdef";
  const std::string goneDirectory = "ini$$.TMP" + gone + "-dirdir";
  const std::string unrelated = "ini$$.TMPabcdef";
  for (const std::string* name : {&goneFile, &ownFile, &liveFile, &unrelated}) Put(*name);
  ASSERT_EQ(::mkdir((dir_ + "/" + goneDirectory).c_str(), 0700), 0);
  created_ = {goneFile.c_str(), ownFile.c_str(), liveFile.c_str(), goneDirectory.c_str(),
              unrelated.c_str()};

  EXPECT_EQ(RemoveOrphanedFiles(dir_, &zorv::ini::IsUniqueTemporaryName, false), 1u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{ownFile, liveFile, goneDirectory, unrelated}));
  EXPECT_EQ(RemoveOrphanedFiles(dir_, &zorv::ini::IsUniqueTemporaryName, true), 1u);
  EXPECT_EQ(Entries(), (std::vector<std::string>{liveFile, goneDirectory, unrelated}));
  EXPECT_EQ(RemoveOrphanedFiles(dir_ + "/missing", &zorv::ini::IsUniqueTemporaryName, true), 0u);
}

}  // namespace
}  // namespace zorv::qor::osdep
