#include "zorv/qor/osdep/WellKnownDirectories.h"

#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/Scoped.h"
#include "testing/TempDir.h"

namespace zorv::qor::osdep {
namespace {

using testing::ScopedEnv;
using testing::ScopedUmask;
using testing::TempDir;

std::string Text(const WideString& s) { return NarrowString(s).CStr(); }

// Every case runs under a private system root with the three directory
// variables cleared unless the case sets them.
class WellKnownDirectories : public ::testing::Test {
 protected:
  WellKnownDirectories()
      : root_(),
        sysroot_("ZORVSYSROOT", root_.Path()),
        appData_("ZORVPUBAPPDATADIR", std::nullopt),
        shared_("ZORVSHAREDDIR", std::nullopt),
        temp_("ZORVQORTMPSHAREDFILEDIR", std::nullopt) {}
  TempDir root_;
  ScopedEnv sysroot_, appData_, shared_, temp_;
};

TEST_F(WellKnownDirectories, PublicAppDataAndCertificateStore) {
  struct Case {
    const char* why;
    std::optional<std::string> variable;
    std::string appData;  // "@" stands for the system root
    std::string certStore;
  } cases[] = {
      {"built-in place ends in '/'", std::nullopt, "@/var/local/pellar/",
       "@/var/local/pellar/certstore"},
      {"relative value ignored", std::string("data/"), "@/var/local/pellar/",
       "@/var/local/pellar/certstore"},
      {"absolute value taken unchanged", std::string("/srv/app"), "/srv/app", "/srv/app/certstore"},
      {"absolute value with separator", std::string("/srv/app/"), "/srv/app/",
       "/srv/app/certstore"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScopedEnv variable("ZORVPUBAPPDATADIR", c.variable);
    auto expand = [&](std::string s) {
      if (s[0] == '@') s = root_.Path() + s.substr(1);
      return s;
    };
    EXPECT_EQ(Text(GetPublicAppDataDirectory()), expand(c.appData));
    EXPECT_EQ(Text(GetCertificateStoreDirectory()), expand(c.certStore));
  }
}

TEST_F(WellKnownDirectories, WithoutASystemRootThePlainPathsAreUsed) {
  ScopedEnv noRoot("ZORVSYSROOT", std::nullopt);
  EXPECT_EQ(Text(GetCertificateStoreDirectory()), "/var/local/pellar/certstore");
}

TEST_F(WellKnownDirectories, SharedDirectory) {
  const std::string fallback = root_.Path() + "/usr/local/pellar/share";
  struct Case {
    const char* why;
    std::optional<std::string> variable;
    std::optional<std::string> shareDir;  // content of share.dir; nullopt: no file
    std::string expected;                 // empty: the built-in place
  } cases[] = {
      {"variable wins", std::string("/opt/shared"), std::string("/opt/file\n"), "/opt/shared"},
      {"relative variable: built-in, file not read", std::string("rel"), std::string("/opt/file\n"),
       ""},
      {"empty variable counts as set", std::string(""), std::string("/opt/file\n"), ""},
      {"first line of the file", std::nullopt, std::string("/opt/x\r\n/second\n"), "/opt/x"},
      {"no line end", std::nullopt, std::string("/opt/y"), "/opt/y"},
      {"relative first line", std::nullopt, std::string("opt/x\n"), ""},
      {"empty first line", std::nullopt, std::string("\n/opt/x\n"), ""},
      {"empty file", std::nullopt, std::string(""), ""},
      {"no file", std::nullopt, std::nullopt, ""},
      {"only 255 bytes are read", std::nullopt, "/" + std::string(300, 'a'),
       "/" + std::string(254, 'a')},
      {"a zero byte ends the text", std::nullopt, std::string("/opt/z\0tail\n", 12), "/opt/z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    ScopedEnv variable("ZORVSHAREDDIR", c.variable);
    TempDir scratch;
    std::remove((root_ / "etc/pellar/share/share.dir").c_str());
    if (c.shareDir) root_.Write("etc/pellar/share/share.dir", *c.shareDir);
    const WideString shared = GetSharedDirectory();
    const std::string expected = c.expected.empty() ? fallback : c.expected;
    EXPECT_EQ(Text(shared), expected);
    EXPECT_EQ(shared.Length(), expected.size());  // nothing hidden behind a zero
  }
}

mode_t Permissions(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

TEST_F(WellKnownDirectories, SharedTempFilePathCreatesASharedDirectory) {
  ScopedUmask mask(022);
  const NarrowString underRoot = GetSharedTempFilePath(WideString(L"mutex"), WideString(L"Name"));
  EXPECT_EQ(std::string(underRoot.CStr()), root_.Path() + "/var/tmp/pellar/shared/mutex/Name");
  for (const char* level :
       {"/var/tmp/pellar/shared/mutex", "/var/tmp/pellar/shared", "/var/tmp/pellar"}) {
    SCOPED_TRACE(level);
    EXPECT_EQ(Permissions(root_.Path() + level), 0777u);
  }

  TempDir other;
  {
    ScopedEnv moved("ZORVQORTMPSHAREDFILEDIR", other.Path());
    const NarrowString path = GetSharedTempFilePath(WideString(L"mutex"), WideString(L"N"));
    EXPECT_EQ(std::string(path.CStr()), other.Path() + "/mutex/N");
    EXPECT_EQ(Permissions(other.Path() + "/mutex"), 0777u);
  }
  {
    ScopedEnv relative("ZORVQORTMPSHAREDFILEDIR", std::string("relative/dir"));
    const NarrowString path = GetSharedTempFilePath(WideString(L"sub"), WideString(L"N"));
    EXPECT_EQ(std::string(path.CStr()), root_.Path() + "/var/tmp/pellar/shared/sub/N");
  }
}

}  // namespace
}  // namespace zorv::qor::osdep
