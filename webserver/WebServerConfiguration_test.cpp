#include "webserver/WebServerConfiguration.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "webserver/ServerConfigFile.h"
#include "testing/TempDir.h"

namespace ws::runtime::sysAdmin {
namespace {

const char kSystemIni[] =
    "[Default]\nEnabled = True\nPort = 80\n\n[Hosts]\nDefault = \"Default\"\nA = \"alpha\"\n\n"
    "[A]\nEnabled = True\nPort = 81\nAddress = \"1.1.1.1\"\nSSLEnabled = False\n\n";

// A private system root (ZORVSYSROOT) with the appweb directories.
class SystemRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZORVSYSROOT", root_.Path().c_str(), 1);
    zorv::testing::MakeDirs(root_.Path() + "/etc/pellar/appweb");
    zorv::testing::MakeDirs(root_.Path() + "/mnt/userfs/etc/pellar/appweb");
    zorv::testing::MakeDirs(root_.Path() + "/usr/local/pellar/bin");
    zorv::testing::MakeDirs(root_.Path() + "/var/tmp/pellar/shared/mutex");
  }
  void TearDown() override { unsetenv("ZORVSYSROOT"); }

  std::string At(const std::string& path) const { return root_.Path() + path; }
  std::string SystemIni() const { return At("/etc/pellar/appweb/ZorvSystemWebServer.ini"); }
  std::string AppIni() const { return At("/etc/pellar/appweb/ZorvWebAppServer.ini"); }

  // Installs a configuration tool that records its arguments and exits with
  // exitCode.
  void InstallTool(int exitCode) {
    const std::string tool = At("/usr/local/pellar/bin/zorvrtcfg");
    zorv::testing::WriteText(tool, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + At("/tool-args") + "\"\nexit " +
                              std::to_string(exitCode) + "\n");
    chmod(tool.c_str(), 0755);
  }

  zorv::testing::TempDir root_;
};

using WebServerPaths = SystemRootTest;

TEST_F(WebServerPaths, InstanceFilesNormalAndSafeMode) {
  struct Case {
    const wchar_t* name;
    const char* normal;
    const char* safeMode;
  } cases[] = {
      {L"System", "/etc/pellar/appweb/ZorvSystemWebServer.ini", "/mnt/userfs/etc/pellar/appweb/ZorvSystemWebServer.ini"},
      {L"sYSTEM", "/etc/pellar/appweb/ZorvSystemWebServer.ini", "/mnt/userfs/etc/pellar/appweb/ZorvSystemWebServer.ini"},
      {L"Application", "/etc/pellar/appweb/ZorvWebAppServer.ini", "/etc/pellar/appweb/ZorvWebAppServer.ini"},
      {L"application64", "/etc/pellar/appweb/ZorvWebAppServer.ini", "/etc/pellar/appweb/ZorvWebAppServer.ini"},
      {L"Other", "/etc/pellar/appweb/", "/etc/pellar/appweb/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.normal);
    EXPECT_EQ(WebServerConfiguration(c.name).Path(), At(c.normal));
  }
  zorv::testing::WriteText(At("/etc/pellar/safemode"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.safeMode);
    EXPECT_EQ(WebServerConfiguration(c.name).Path(), At(c.safeMode));
  }
}

TEST_F(WebServerPaths, SafeModeMarkerMustBeARegularFile) {
  zorv::testing::MakeDirs(At("/etc/pellar/safemode"));
  EXPECT_EQ(WebServerConfiguration(L"System").Path(), SystemIni());
}

TEST_F(WebServerPaths, Listing) {
  EXPECT_FALSE(WebServerConfiguration(L"Application64").IsListed());
  EXPECT_FALSE(WebServerConfiguration(L"System").IsListed());
  zorv::testing::WriteText(AppIni(), kSystemIni);
  zorv::testing::WriteText(SystemIni(), kSystemIni);
  EXPECT_TRUE(WebServerConfiguration(L"Application64").IsListed());
  EXPECT_TRUE(WebServerConfiguration(L"System").IsListed());
  EXPECT_FALSE(WebServerConfiguration(L"Application").IsListed()) << "never listed";
  EXPECT_FALSE(WebServerConfiguration(L"Other").IsListed()) << "its path is a directory";
}

using WebServerEnabled = SystemRootTest;

TEST_F(WebServerEnabled, ApplicationServerRunsWhileItsLockIsHeld) {
  bool answer = false;
  EXPECT_EQ(WebServerConfiguration(L"System").IsEnabled(&answer), kNoError);
  EXPECT_TRUE(answer);
  answer = false;
  WebServerConfiguration(L"Nobody").IsEnabled(&answer);
  EXPECT_FALSE(answer) << "left as preset";

  answer = true;
  EXPECT_EQ(WebServerConfiguration(L"application64").IsEnabled(&answer), kNoError);
  EXPECT_FALSE(answer);

  const std::string lock = At("/var/tmp/pellar/shared/mutex/ZorvApplicationWebServer64");
  const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_EQ(WebServerConfiguration(L"Application64").IsEnabled(&answer), kNoError);
  EXPECT_TRUE(answer);
  answer = true;
  WebServerConfiguration(L"Application").IsEnabled(&answer);
  EXPECT_FALSE(answer) << "the 32-bit server has its own lock";
  close(fd);
  WebServerConfiguration(L"Application64").IsEnabled(&answer);
  EXPECT_FALSE(answer);
}

TEST_F(WebServerEnabled, SetEnabledRunsTheConfigurationTool) {
  struct Case {
    const char* reason;
    const wchar_t* name;
    bool enabled;
    int toolExit;  // -1: no tool installed
    std::int32_t result;
    const char* args;  // recorded arguments, "" when the tool must not run
  } cases[] = {
      {"enable", L"Application64", true, 0, kNoError, "--set|section=KELRT,token=WebAppServer.Enabled,value=True|"},
      {"disable", L"Application", false, 0, kNoError, "--set|section=KELRT,token=WebAppServer.Enabled,value=False|"},
      {"any other name sets the same token", L"Other", true, 0, kNoError,
       "--set|section=KELRT,token=WebAppServer.Enabled,value=True|"},
      {"tool fails", L"Application64", true, 3, kOperationNotPermitted,
       "--set|section=KELRT,token=WebAppServer.Enabled,value=True|"},
      {"tool missing", L"Application64", true, -1, kOperationNotPermitted, ""},
      {"System is never toggled", L"system", true, 0, kOperationNotPermitted, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    unlink(At("/tool-args").c_str());
    unlink(At("/usr/local/pellar/bin/zorvrtcfg").c_str());
    if (c.toolExit >= 0) InstallTool(c.toolExit);
    EXPECT_EQ(WebServerConfiguration(c.name).SetEnabled(c.enabled), c.result);
    EXPECT_EQ(zorv::testing::ReadText(At("/tool-args")), c.args);
  }
}

using WebServerXml = SystemRootTest;

TEST_F(WebServerXml, GetConfigXmlBufferLimits) {
  zorv::testing::WriteText(SystemIni(), kSystemIni);
  const WebServerConfiguration system(L"System");
  const std::string xml = ServerConfigFile(SystemIni()).RenderXml();
  std::vector<char> buffer(xml.size() + 8, '#');

  std::uint32_t size = static_cast<std::uint32_t>(xml.size() - 1);
  EXPECT_EQ(system.GetConfigXml(buffer.data(), &size), kBufferOverrun);
  EXPECT_EQ(size, xml.size() - 1) << "size untouched";
  EXPECT_EQ(buffer[0], '#') << "buffer untouched";

  size = static_cast<std::uint32_t>(xml.size());
  EXPECT_EQ(system.GetConfigXml(buffer.data(), &size), kNoError);
  EXPECT_EQ(size, xml.size());
  EXPECT_EQ(std::string(buffer.data(), size), xml);
  EXPECT_EQ(buffer[size], '#') << "no terminator written";
}

TEST_F(WebServerXml, GetConfigXmlResults) {
  struct Case {
    const char* reason;
    const char* ini;  // nullptr: no file
    std::int32_t result;
  } cases[] = {
      {"missing file", nullptr, kFileSystemError},
      {"malformed file", "[Default]\nEnabled = True\n", kInvalidConfigurationFile},
      {"good file", kSystemIni, kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    unlink(SystemIni().c_str());
    if (c.ini != nullptr) zorv::testing::WriteText(SystemIni(), c.ini);
    char buffer[4096];
    std::uint32_t size = sizeof buffer;
    EXPECT_EQ(WebServerConfiguration(L"System").GetConfigXml(buffer, &size), c.result);
  }
  char buffer[16];
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(WebServerConfiguration(L"Other").GetConfigXml(buffer, &size), kFileSystemError);
}

TEST_F(WebServerXml, SetConfigXmlResultsAndNothingSavedOnFailure) {
  struct Case {
    const char* reason;
    std::string xml;
    std::int32_t result;
  } cases[] = {
      {"empty body", "", kConfigurationFileParseError},
      {"truncated document", "<WebServerConfig><VirtualHost HostName=\"alpha\" HostIP=\"5\" HostPort=\"5\"/><Vir",
       kConfigurationFileParseError},
      {"HostPort not a number", "<VirtualHost HostName=\"alpha\" HostIP=\"5\" HostPort=\"x\"/>", kFatalError},
      {"whitespace around a Listen port",
       "<WebServerConfig><GlobalDirectives><Listen>\n8080\n</Listen></GlobalDirectives></WebServerConfig>",
       kFatalError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    zorv::testing::WriteText(SystemIni(), kSystemIni);
    EXPECT_EQ(WebServerConfiguration(L"System").SetConfigXml(c.xml.data(), c.xml.size()), c.result);
    EXPECT_EQ(zorv::testing::ReadText(SystemIni()), kSystemIni);
  }

  zorv::testing::WriteText(SystemIni(), "[Default]\nEnabled = True\nPort = 80\n");
  const std::string host = "<VirtualHost HostName=\"x\" HostPort=\"1\"/>";
  EXPECT_EQ(WebServerConfiguration(L"System").SetConfigXml(host.data(), host.size()), kConfigurationFileParseError)
      << "a file without hosts is malformed";

  unlink(SystemIni().c_str());
  EXPECT_EQ(WebServerConfiguration(L"System").SetConfigXml(host.data(), host.size()), kFileSystemError);
}

TEST_F(WebServerXml, SetConfigXmlApplies) {
  zorv::testing::WriteText(SystemIni(), kSystemIni);
  const std::string xml =
      "<WebServerConfig><GlobalDirectives><Ports><Listen Enabled=\"false\">8080</Listen></Ports></GlobalDirectives>"
      "<VirtualHost HostName=\"alpha\" HostIP=\"2.2.2.2\" HostPort=\"82\"><SSL Enabled=\"true\">"
      "<Certificate Path=\"/c\"/><CertificateKey Path=\"/k\"/></SSL></VirtualHost></WebServerConfig>";
  ASSERT_EQ(WebServerConfiguration(L"System").SetConfigXml(xml.data(), xml.size()), kNoError);
  EXPECT_EQ(zorv::testing::ReadText(SystemIni()),
            "[Default]\nEnabled = False\nPort = 8080\n\n[Hosts]\nDefault = \"Default\"\nA = \"alpha\"\n\n"
            "[A]\nEnabled = True\nPort = 82\nAddress = \"2.2.2.2\"\nSSLEnabled = True\n"
            "SSLCertificateFile = \"/c\"\nSSLCertificateKeyFile = \"/k\"\n\n");
}

TEST_F(WebServerXml, ConcurrentPostsToOneFileAllTakeEffect) {
  zorv::testing::WriteText(SystemIni(), kSystemIni);
  constexpr int kPosts = 20;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kPosts; ++i) {
    threads.emplace_back([i, &failures] {
      const std::string xml = "<VirtualHost HostName=\"host" + std::to_string(i) + "\" HostIP=\"10.0.0." +
                              std::to_string(i) + "\" HostPort=\"" + std::to_string(9000 + i) + "\"/>";
      if (WebServerConfiguration(L"System").SetConfigXml(xml.data(), xml.size()) != kNoError) ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  ServerConfigFile file(SystemIni());
  for (int i = 0; i < kPosts; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(file.FindHostSection("host" + std::to_string(i)).empty());
  }
  EXPECT_FALSE(file.FindHostSection("alpha").empty());
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
