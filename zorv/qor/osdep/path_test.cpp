#include "zorv/qor/osdep/path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "testing/Scoped.h"
#include "testing/TempDir.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::qor::osdep {
namespace {

using testing::ScopedUmask;
using testing::TempDir;

std::wstring W(const WideString& s) { return std::wstring(s.CStr(), s.Length()); }
WideString Wide(const std::string& s) { return WideString(s.c_str()); }

mode_t Permissions(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return 07777 + 1;
  return info.st_mode & 07777;
}
bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(PathText, JoinPath) {
  struct Case {
    const wchar_t* dir;
    const wchar_t* name;
    const wchar_t* expected;
  } cases[] = {
      {L"", L"x", L"x"},      {L"/a", L"/b", L"/b"}, {L"/a/", L"b", L"/a/b"},
      {L"/a", L"b", L"/a/b"}, {L"a", L"b", L"a/b"},  {L"/a//", L"b", L"/a//b"},
      {L"/a", L"", L"/a/"},   {L"", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.dir) + L" + " + c.name));
    EXPECT_EQ(W(JoinPath(WideString(c.dir), WideString(c.name))), c.expected);
    const NarrowString narrow =
        JoinPath(NarrowString(WideString(c.dir)), NarrowString(WideString(c.name)));
    EXPECT_EQ(W(WideString(narrow)), c.expected);
  }
}

TEST(PathText, GetFileNameAndGetDirectoryName) {
  struct Case {
    const wchar_t* path;
    const wchar_t* fileName;
    const wchar_t* directoryName;
  } cases[] = {
      {L"", L"", L""},
      {L"/", L"", L"/"},
      {L"///", L"", L"///"},
      {L"abc", L"abc", L""},
      {L"/abc", L"abc", L"/"},
      {L"//abc", L"abc", L"//"},
      {L"/a/b", L"b", L"/a"},
      {L"/a//b", L"b", L"/a"},
      {L"a/b", L"b", L"a"},
      {L"/a/b/", L"", L"/a/b"},
      {L"/a/b//", L"", L"/a/b"},
      {L"./x", L"x", L"."},
      {L"/a/../b.txt", L"b.txt", L"/a/.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.path)));
    EXPECT_EQ(W(GetFileName(WideString(c.path))), c.fileName);
    EXPECT_EQ(W(GetDirectoryName(WideString(c.path))), c.directoryName);
    EXPECT_EQ(W(WideString(GetDirectoryName(NarrowString(WideString(c.path))))), c.directoryName);
  }
}

TEST(PathText, AddTrailingSeparatorAndIsAbsolutePath) {
  WideString path(L"/a");
  AddTrailingSeparator(path);
  EXPECT_EQ(W(path), L"/a/");
  AddTrailingSeparator(path);
  EXPECT_EQ(W(path), L"/a/");
  WideString empty;
  EXPECT_THROW(AddTrailingSeparator(empty), exception::InvalidArgument);
  EXPECT_TRUE(empty.IsEmpty());

  EXPECT_TRUE(IsAbsolutePath(WideString(L"/x")));
  EXPECT_FALSE(IsAbsolutePath(WideString(L"x/")));
  EXPECT_FALSE(IsAbsolutePath(WideString()));
}

class PathFileSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    file_ = dir_.Write("file.txt", "hello");
    ASSERT_EQ(mkdir((dir_ / "sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("file.txt", (dir_ / "link").c_str()), 0);
    ASSERT_EQ(symlink("missing", (dir_ / "dangling").c_str()), 0);
    ASSERT_EQ(symlink("sub", (dir_ / "dirlink").c_str()), 0);
  }
  TempDir dir_;
  std::string file_;
};

TEST_F(PathFileSystem, Tests) {
  struct Case {
    const char* name;
    bool directory;
    bool link;
    bool regular;
  } cases[] = {
      {"file.txt", false, false, true}, {"sub", true, false, false},
      {"link", false, true, true},      {"dangling", false, true, false},
      {"dirlink", true, true, false},   {"nothing", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WideString path = Wide(dir_ / c.name);
    EXPECT_EQ(IsDirectory(path), c.directory);
    EXPECT_EQ(IsSymbolicLink(path), c.link);
    EXPECT_EQ(IsRegularFile(path), c.regular);
    EXPECT_EQ(IsRegularFile((dir_ / c.name).c_str()), c.regular);
  }
}

TEST_F(PathFileSystem, RelativePathsAreNeverLookedUp) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
  const bool directory = IsDirectory(WideString(L"sub"));
  const bool link = IsSymbolicLink(WideString(L"link"));
  bool threw = false;
  try {
    IsRegularFile(WideString(L"file.txt"));
  } catch (const exception::InvalidArgument&) {
    threw = true;
  }
  bool narrowThrew = false;
  try {
    IsRegularFile("file.txt");
  } catch (const exception::InvalidArgument&) {
    narrowThrew = true;
  }
  ASSERT_EQ(chdir(previous), 0);
  EXPECT_FALSE(directory);
  EXPECT_FALSE(link);
  EXPECT_TRUE(threw);
  EXPECT_TRUE(narrowThrew);
}

TEST_F(PathFileSystem, IsRegularFileReportsErrorsOtherThanMissing) {
  try {
    IsRegularFile(Wide(file_ + "/below"));
    FAIL() << "no exception";
  } catch (const PosixError& e) {
    EXPECT_EQ(e.GetOSError(), ENOTDIR);
  }
}

TEST_F(PathFileSystem, ReadSymbolicLinkReturnsTheRawText) {
  EXPECT_EQ(W(ReadSymbolicLink(Wide(dir_ / "link"))), L"file.txt");
  EXPECT_EQ(W(ReadSymbolicLink(Wide(dir_ / "dangling"))), L"missing");
  EXPECT_THROW(ReadSymbolicLink(Wide(file_)), exception::InvalidArgument);
  EXPECT_THROW(ReadSymbolicLink(WideString(L"link")), exception::InvalidArgument);
}

TEST(CreateDirectories, CreatesEverythingUpToTheLastSeparator) {
  struct Case {
    const char* why;
    const char* path;
    const char* created;     // must exist afterwards
    const char* notCreated;  // must not exist afterwards (or "")
  } cases[] = {
      {"last component is a file name", "x/y/z", "x/y", "x/y/z"},
      {"trailing separator", "x/y/z/", "x/y/z", ""},
      {"existing levels are skipped", "pre/new/", "pre/new", ""},
      {"repeated separators", "p//q/", "p/q", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TempDir dir;
    ASSERT_EQ(mkdir((dir / "pre").c_str(), 0755), 0);
    CreateDirectories(Wide(dir / c.path));
    EXPECT_TRUE(IsDirectory(Wide(dir / c.created)));
    if (c.notCreated[0] != '\0') {
      EXPECT_FALSE(Exists(dir / c.notCreated));
    }
  }
}

TEST(CreateDirectories, ModeIsExactWhateverTheUmask) {
  TempDir dir;
  {
    ScopedUmask mask(022);
    CreateDirectories(Wide(dir / "open/inner/"), 0777);
    CreateDirectories(Wide(dir / "plain/inner/"));
  }
  EXPECT_EQ(Permissions(dir / "open"), 0777u);
  EXPECT_EQ(Permissions(dir / "open/inner"), 0777u);
  EXPECT_EQ(Permissions(dir / "plain"), 0700u);
  EXPECT_EQ(Permissions(dir / "plain/inner"), 0700u);
}

TEST(CreateDirectories, Failures) {
  TempDir dir;
  dir.Write("file", "x");
  EXPECT_THROW(CreateDirectories(WideString(L"rel/dir/")), exception::InvalidArgument);
  // mkdir of a path that exists as a regular file reports EEXIST.
  EXPECT_THROW(CreateDirectories(Wide(dir / "file/sub/")), exception::ObjectAlreadyExists);

  // Any other errno becomes AccessDenied naming the prefix; what was made
  // before stays.
  const std::string tooLong(300, 'n');
  const std::string prefix = dir / ("made/" + tooLong);
  try {
    CreateDirectories(Wide(prefix + "/deeper/"));
    FAIL() << "no exception";
  } catch (const exception::AccessDenied& e) {
    EXPECT_EQ(std::string(e.what()), "Access denied: " + prefix);
  }
  EXPECT_TRUE(IsDirectory(Wide(dir / "made")));
}

}  // namespace
}  // namespace zorv::qor::osdep
