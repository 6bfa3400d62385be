/*
 * Runs the web server configuration against a private directory tree: path choice, listing, the
 * enabled state, and reading, posting and replacing the INI file. A fixture points ZORVSYSROOT at
 * a temporary directory, so objects built inside a test resolve their paths there. Tables of cases
 * that work on the INI file reset it for each row, so no row depends on another. The tests of
 * posted XML hold to two rules: a refused change leaves the file byte for byte as it was, and what
 * was saved can be read back.
 */
#include "webserver/WebServerConfiguration.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/TempDir.h"
#include "webserver/ServerConfigFile.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/PosixError.h"

namespace ws::runtime::sysAdmin {
namespace {

// The key A under [Hosts] gives both the host's name, alpha, and the section [A] that holds its
// settings. Several tests compare the file with this text, so an edit here reaches their
// expectations.
const char kSystemIni[] =
    "[Default]\nEnabled = True\nPort = 80\n\n[Hosts]\nDefault = \"Default\"\nA = \"alpha\"\n\n"
    "[A]\nEnabled = True\nPort = 81\nAddress = \"1.1.1.1\"\nSSLEnabled = False\n\n";

// A private system root (ZORVSYSROOT) with the appweb directories.
class SystemRootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before a WebServerConfiguration is built, as the constructor computes the path
    // once.
    setenv("ZORVSYSROOT", root_.Path().c_str(), 1);
    zorv::testing::MakeDirs(root_.Path() + "/etc/pellar/appweb");
    zorv::testing::MakeDirs(root_.Path() + "/mnt/userfs/etc/pellar/appweb");
    zorv::testing::MakeDirs(root_.Path() + "/usr/local/pellar/bin");
    // Holds the lock files of the named mutexes; a test below locks one by hand.
    zorv::testing::MakeDirs(root_.Path() + "/var/tmp/pellar/shared/mutex");
  }
  // The variable belongs to the whole process and must not outlive root_, which is destroyed after
  // this runs.
  void TearDown() override { unsetenv("ZORVSYSROOT"); }

  std::string At(const std::string& path) const { return root_.Path() + path; }
  std::string SystemIni() const { return At("/etc/pellar/appweb/ZorvSystemWebServer.ini"); }
  std::string AppIni() const { return At("/etc/pellar/appweb/ZorvWebAppServer.ini"); }

  // Installs a configuration tool that records its arguments and exits with
  // exitCode.
  void InstallTool(int exitCode) {
    // A shell script plays the tool. printf repeats its format for each argument, so every
    // argument is recorded with a bar after it, which shows where one ends and how many there
    // were.
    const std::string tool = At("/usr/local/pellar/bin/zorvrtcfg");
    zorv::testing::WriteText(tool, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + At("/tool-args") +
                                       "\"\nexit " + std::to_string(exitCode) + "\n");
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
      {L"System", "/etc/pellar/appweb/ZorvSystemWebServer.ini",
       "/mnt/userfs/etc/pellar/appweb/ZorvSystemWebServer.ini"},
      {L"sYSTEM", "/etc/pellar/appweb/ZorvSystemWebServer.ini",
       "/mnt/userfs/etc/pellar/appweb/ZorvSystemWebServer.ini"},
      {L"Application", "/etc/pellar/appweb/ZorvWebAppServer.ini",
       "/etc/pellar/appweb/ZorvWebAppServer.ini"},
      {L"application64", "/etc/pellar/appweb/ZorvWebAppServer.ini",
       "/etc/pellar/appweb/ZorvWebAppServer.ini"},
      {L"Other", "/etc/pellar/appweb/", "/etc/pellar/appweb/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.normal);
    EXPECT_EQ(WebServerConfiguration(c.name).Path(), At(c.normal));
  }
  // The marker counts by existing as a regular file; it is empty here. From now on System alone
  // changes directory, while the rows of the other names expect the same path as before.
  zorv::testing::WriteText(At("/etc/pellar/safemode"), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.safeMode);
    EXPECT_EQ(WebServerConfiguration(c.name).Path(), At(c.safeMode));
  }
}

TEST_F(WebServerPaths, SafeModeMarkerMustBeARegularFile) {
  // A directory under the marker's name must not switch to safe mode.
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

  // Preset to true, so that the false below must have been written by the call.
  answer = true;
  EXPECT_EQ(WebServerConfiguration(L"application64").IsEnabled(&answer), kNoError);
  EXPECT_FALSE(answer);

  const std::string lock = At("/var/tmp/pellar/shared/mutex/ZorvApplicationWebServer64");
  // Plays the running server: IsEnabled takes the server to run while an exclusive flock is held
  // on the file named after its mutex. The lock hangs on this open descriptor, so the close below
  // releases it.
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
      {"enable", L"Application64", true, 0, kNoError,
       "--set|section=KELRT,token=WebAppServer.Enabled,value=True|"},
      {"disable", L"Application", false, 0, kNoError,
       "--set|section=KELRT,token=WebAppServer.Enabled,value=False|"},
      {"any other name sets the same token", L"Other", true, 0, kNoError,
       "--set|section=KELRT,token=WebAppServer.Enabled,value=True|"},
      {"tool fails", L"Application64", true, 3, kOperationNotPermitted,
       "--set|section=KELRT,token=WebAppServer.Enabled,value=True|"},
      {"tool missing", L"Application64", true, -1, kOperationNotPermitted, ""},
      {"System is never toggled", L"system", true, 0, kOperationNotPermitted, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Removes the record and then the tool of the row before; otherwise a row that expects no run
    // would read old arguments.
    unlink(At("/tool-args").c_str());
    unlink(At("/usr/local/pellar/bin/zorvrtcfg").c_str());
    if (c.toolExit >= 0) InstallTool(c.toolExit);
    EXPECT_EQ(WebServerConfiguration(c.name).SetEnabled(c.enabled), c.result);
    // A missing record reads as empty text, which is how the rows without a run are recognised.
    EXPECT_EQ(zorv::testing::ReadText(At("/tool-args")), c.args);
  }
}

using WebServerXml = SystemRootTest;

TEST_F(WebServerXml, GetConfigXmlBufferLimits) {
  zorv::testing::WriteText(SystemIni(), kSystemIni);
  const WebServerConfiguration system(L"System");
  const std::string xml = ServerConfigFile(SystemIni()).RenderXml();
  // Eight spare bytes of '#' reveal a write just past the text.
  std::vector<char> buffer(xml.size() + 8, '#');

  // One byte short is refused as a whole: no part of the text and no new size are handed out.
  std::uint32_t size = static_cast<std::uint32_t>(xml.size() - 1);
  EXPECT_EQ(system.GetConfigXml(buffer.data(), &size), kBufferOverrun);
  EXPECT_EQ(size, xml.size() - 1) << "size untouched";
  EXPECT_EQ(buffer[0], '#') << "buffer untouched";

  // Exactly enough room succeeds, which a byte reserved for a terminator would prevent.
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
  // The small buffer does not matter here: the path is a directory, so reading fails before a size
  // is compared.
  char buffer[16];
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(WebServerConfiguration(L"Other").GetConfigXml(buffer, &size), kFileSystemError);
}

TEST_F(WebServerXml, SetConfigXmlResultsAndNothingSavedOnFailure) {
  // The truncated row starts with a complete change to alpha, so an unchanged file proves that
  // nothing is applied piecemeal. The two port rows are well-formed XML with a value that cannot
  // be used, hence kFatalError instead of the parse error.
  struct Case {
    const char* reason;
    std::string xml;
    std::int32_t result;
  } cases[] = {
      {"empty body", "", kConfigurationFileParseError},
      {"truncated document",
       "<WebServerConfig><VirtualHost HostName=\"alpha\" HostIP=\"5\" HostPort=\"5\"/><Vir",
       kConfigurationFileParseError},
      {"HostPort not a number", "<VirtualHost HostName=\"alpha\" HostIP=\"5\" HostPort=\"x\"/>",
       kFatalError},
      {"whitespace around a Listen port",
       "<WebServerConfig><GlobalDirectives><Listen>\n8080\n</Listen></GlobalDirectives></"
       "WebServerConfig>",
       kFatalError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    zorv::testing::WriteText(SystemIni(), kSystemIni);
    EXPECT_EQ(WebServerConfiguration(L"System").SetConfigXml(c.xml.data(), c.xml.size()), c.result);
    EXPECT_EQ(zorv::testing::ReadText(SystemIni()), kSystemIni);
  }

  // Here the post is well formed and the file is not; the result code is the same as for a
  // malformed document.
  zorv::testing::WriteText(SystemIni(), "[Default]\nEnabled = True\nPort = 80\n");
  const std::string host = "<VirtualHost HostName=\"x\" HostPort=\"1\"/>";
  EXPECT_EQ(WebServerConfiguration(L"System").SetConfigXml(host.data(), host.size()),
            kConfigurationFileParseError)
      << "a file without hosts is malformed";

  unlink(SystemIni().c_str());
  EXPECT_EQ(WebServerConfiguration(L"System").SetConfigXml(host.data(), host.size()),
            kFileSystemError);
}

TEST_F(WebServerXml, SetConfigXmlApplies) {
  zorv::testing::WriteText(SystemIni(), kSystemIni);
  // Listen carries the default server: its text becomes Port and its Enabled attribute becomes
  // Enabled in [Default]. The host is found by its name alpha and changed in section [A], where
  // Enabled stays True and the certificate items are appended.
  const std::string xml =
      "<WebServerConfig><GlobalDirectives><Ports><Listen "
      "Enabled=\"false\">8080</Listen></Ports></GlobalDirectives>"
      "<VirtualHost HostName=\"alpha\" HostIP=\"2.2.2.2\" HostPort=\"82\"><SSL Enabled=\"true\">"
      "<Certificate Path=\"/c\"/><CertificateKey "
      "Path=\"/k\"/></SSL></VirtualHost></WebServerConfig>";
  ASSERT_EQ(WebServerConfiguration(L"System").SetConfigXml(xml.data(), xml.size()), kNoError);
  EXPECT_EQ(
      zorv::testing::ReadText(SystemIni()),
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
    // Every thread builds its own object, since one belongs to a single thread; only the lock file
    // ties the posts together. Each thread counts a failure in the atomic and leaves the checks to
    // the main thread.
    threads.emplace_back([i, &failures] {
      const std::string xml = "<VirtualHost HostName=\"host" + std::to_string(i) +
                              "\" HostIP=\"10.0.0." + std::to_string(i) + "\" HostPort=\"" +
                              std::to_string(9000 + i) + "\"/>";
      if (WebServerConfiguration(L"System").SetConfigXml(xml.data(), xml.size()) != kNoError)
        ++failures;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  ServerConfigFile file(SystemIni());
  for (int i = 0; i < kPosts; ++i) {
    SCOPED_TRACE(i);
    // An empty section name means the host is absent. A lost update would show only here, as each
    // post would still have answered kNoError.
    EXPECT_FALSE(file.FindHostSection("host" + std::to_string(i)).empty());
  }
  EXPECT_FALSE(file.FindHostSection("alpha").empty());
}

std::string PlainHost(const std::string& name, const std::string& address = "9") {
  // Puts both texts in unescaped, so a caller that needs a special character has to pass it as an
  // entity.
  return "<VirtualHost HostName=\"" + name + "\" HostIP=\"" + address + "\" HostPort=\"9\"/>";
}

std::string Document(const std::string& body) {
  return "<WebServerConfig>" + body + "</WebServerConfig>";
}

// What a client posts must stay readable: the configuration it leads to
// renders within the limit GetConfigXml applies, or nothing is saved.
TEST_F(WebServerXml, SetConfigXmlRefusesWhatCouldNotBeReadBack) {
  zorv::testing::WriteText(SystemIni(), kSystemIni);
  const std::size_t base = ServerConfigFile(SystemIni()).RenderXml().size();
  const std::string element =
      "<VirtualHost HostIP=\"9\" HostPort=\"9\" HostName=\"\">\n<SSL Enabled=\"false\">\n"
      "</SSL>\n</VirtualHost>\n";
  // The element with an empty name takes 94 bytes, so fill is 4096 - base - 94, and a name of fill
  // letters brings the document to exactly 4096. The address and port counted in those 94 are the
  // ones PlainHost writes by default, one digit each.
  const std::size_t fill =
      kConfigXmlLimit - base - element.size();  // a name this long reaches the limit
  // Each of these hosts renders to 205 bytes for a one-digit number and 209 for two digits,
  // together 10 * 205 + 20 * 209 = 6230, well past 4096.
  std::string thirty;
  for (int i = 0; i < 30; ++i) {
    const std::string n = std::to_string(i);
    thirty += "<VirtualHost HostName=\"host" + n + ".example\" HostIP=\"192.168.100." + n +
              "\" HostPort=\"443\"><SSL Enabled=\"true\"><Certificate Path=\"/etc/ssl/host" + n +
              ".cer\"/><CertificateKey Path=\"/etc/ssl/host" + n + ".key\"/></SSL></VirtualHost>";
  }
  // Section [B] has neither an Address nor an SSLEnabled item. As the last two rows show, it is
  // beta that keeps this file from rendering: a change to alpha is refused, while removing beta is
  // accepted.
  const std::string broken =
      std::string(kSystemIni) + "[Hosts]\nB = \"beta\"\n[B]\nEnabled = True\nPort = 1\n";

  // In the escaped row, fill - 4 letters and a five-byte entity render to fill + 1 bytes, since
  // the entity counts in full although it means one character. The second name in capitals is
  // refused although the rendering would hide that host, because XmlSizeFloor and XmlSizeBound
  // decide, not the rendered length.
  struct Case {
    const char* reason;
    std::string ini;
    std::vector<std::string> posts;  // all but the last must succeed
    std::int32_t result;             // of the last post
  } cases[] = {
      {"thirty hosts", kSystemIni, {Document(thirty)}, kBufferOverrun},
      {"a 3 MB host name", kSystemIni, {PlainHost(std::string(3 << 20, 'n'))}, kBufferOverrun},
      {"a 1 MiB address into section Default",
       kSystemIni,
       {PlainHost("Default", std::string(1 << 20, '1'))},
       kBufferOverrun},
      {"exactly the limit", kSystemIni, {PlainHost(std::string(fill, 'n'))}, kNoError},
      {"one byte over the limit",
       kSystemIni,
       {PlainHost(std::string(fill + 1, 'n'))},
       kBufferOverrun},
      {"one byte over through an escaped character",
       kSystemIni,
       {PlainHost(std::string(fill - 4, 'n') + "&amp;")},
       kBufferOverrun},
      {"a second name equal but for case, which the rendering hides",
       kSystemIni,
       {PlainHost(std::string(fill, 'n')), PlainHost(std::string(fill, 'N'))},
       kBufferOverrun},
      {"updating a host at the limit",
       kSystemIni,
       {PlainHost(std::string(fill, 'n')), PlainHost(std::string(fill, 'n'), "8")},
       kNoError},
      {"removing makes room",
       kSystemIni,
       {PlainHost(std::string(fill, 'n')),
        Document("<VirtualHost HostName=\"alpha\" Remove=\"true\"/><VirtualHost HostName=\"" +
                 std::string(fill, 'n') + "\" Remove=\"true\"/>" +
                 PlainHost(std::string(fill, 'n') + "more"))},
       kNoError},
      {"a result that does not render", broken, {PlainHost("alpha")}, kConfigurationFileParseError},
      {"removing what does not render",
       broken,
       {Document("<VirtualHost HostName=\"beta\" Remove=\"true\"/>")},
       kNoError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    zorv::testing::WriteText(SystemIni(), c.ini);
    const WebServerConfiguration system(L"System");
    for (std::size_t i = 0; i + 1 < c.posts.size(); ++i) {
      ASSERT_EQ(system.SetConfigXml(c.posts[i].data(), c.posts[i].size()), kNoError) << i;
    }
    // Taken after the earlier posts, which were meant to change the file.
    const std::string before = zorv::testing::ReadText(SystemIni());
    const std::string& last = c.posts.back();
    EXPECT_EQ(system.SetConfigXml(last.data(), last.size()), c.result);
    if (c.result != kNoError) {
      EXPECT_EQ(zorv::testing::ReadText(SystemIni()), before) << "nothing saved";
    }
    // The refused post leaves a file that does not render, so there is nothing to read back.
    if (c.result == kConfigurationFileParseError) continue;
    char buffer[kConfigXmlLimit];
    std::uint32_t size = sizeof buffer;
    EXPECT_EQ(system.GetConfigXml(buffer, &size), kNoError) << "what is saved reads back";
  }
}

// Five posts of a large host name leave the file as it was.
TEST_F(WebServerXml, RefusedPostsDoNotGrowTheFile) {
  zorv::testing::WriteText(SystemIni(), kSystemIni);
  // Each post carries 1048576 letters, so even one stored name would show in the comparison at the
  // end.
  const std::string post = PlainHost(std::string(1 << 20, 'n'));
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(WebServerConfiguration(L"System").SetConfigXml(post.data(), post.size()),
              kBufferOverrun);
  }
  EXPECT_EQ(zorv::testing::ReadText(SystemIni()), kSystemIni);
}

// Whatever a client stored comes back in the XML so that posting that XML
// unchanged leaves the file byte for byte as it was (no value changes, no
// second host appears).
TEST_F(WebServerXml, RenderedConfigurationPostedBackChangesNothing) {
  zorv::testing::WriteText(SystemIni(), kSystemIni);
  const struct {
    const char* reason;
    const char* value;  // as an attribute value in the first post
  } values[] = {
      {"tab", "a&#9;b"},
      {"line feed", "a&#10;b"},
      {"carriage return", "a&#13;b"},
      {"line break at either end", "&#13;&#10;x&#10;"},
      {"markup characters", "&amp;&lt;&gt;&quot;&apos;"},
      {"backslashes and escapes", "C:\\dir\\n\\x41"},
      {"UTF-8", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"inner spaces", "a  b"},
      {"INI syntax", "[s];k=v #q"},
  };
  std::string body;
  int i = 0;
  for (const auto& v : values) {
    const std::string n = std::to_string(i++);
    // The number at the end keeps the nine host names distinct; the address and both paths carry
    // the bare value, so a line break at their very end is tested as well. The number also serves
    // as the port, from 0 to 8.
    body += "<VirtualHost HostName=\"" + std::string(v.value) + n + "\" HostIP=\"" + v.value +
            "\" HostPort=\"" + n + "\"><SSL Enabled=\"true\"><Certificate Path=\"" + v.value +
            "\"/><CertificateKey Path=\"" + v.value + "\"/></SSL></VirtualHost>";
  }
  const WebServerConfiguration system(L"System");
  const std::string first = Document(body);
  ASSERT_EQ(system.SetConfigXml(first.data(), first.size()), kNoError)
      << zorv::testing::ReadText(SystemIni());
  // The text after the first post is the reference, not kSystemIni: from here on nothing may
  // change.
  const std::string stored = zorv::testing::ReadText(SystemIni());
  // The second round starts from what the first one saved, so a drift that sets in only after a
  // rewrite is caught too.
  for (int round = 0; round < 2; ++round) {
    char buffer[kConfigXmlLimit];
    std::uint32_t size = sizeof buffer;
    ASSERT_EQ(system.GetConfigXml(buffer, &size), kNoError);
    // Posts the rendered bytes with their exact length, as the buffer has no terminator.
    ASSERT_EQ(system.SetConfigXml(buffer, size), kNoError) << std::string(buffer, size);
    EXPECT_EQ(zorv::testing::ReadText(SystemIni()), stored) << std::string(buffer, size);
  }
}

// A hand-edited value that no XML document can carry makes reading fail
// instead of sending an ill-formed document.
TEST_F(WebServerXml, GetConfigXmlRefusesTextXmlCannotCarry) {
  // A doubled backslash puts an INI escape into the file, to be decoded on loading; the row of raw
  // bytes writes the two bytes themselves. Tab and line feed are control characters that XML can
  // carry, so that row passes.
  const struct {
    const char* reason;
    const char* address;  // INI text of the address of host A
    std::int32_t result;
  } cases[] = {
      {"control character", "\"a\\x01\"", kInvalidConfigurationFile},
      {"escape character", "\"\\x1b[1m\"", kInvalidConfigurationFile},
      {"Latin-1 byte", "\"caf\\xe9\"", kInvalidConfigurationFile},
      {"raw invalid UTF-8", "\"\xc0\xaf\"", kInvalidConfigurationFile},
      {"tab and line feed", "\"a\\tb\\nc\"", kNoError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    zorv::testing::WriteText(
        SystemIni(),
        std::string("[Default]\nEnabled = True\nPort = 80\n\n[Hosts]\nA = \"alpha\"\n\n"
                    "[A]\nEnabled = True\nPort = 81\nAddress = ") +
            c.address + "\nSSLEnabled = False\n");
    char buffer[kConfigXmlLimit];
    std::uint32_t size = sizeof buffer;
    EXPECT_EQ(WebServerConfiguration(L"System").GetConfigXml(buffer, &size), c.result);
  }
}

// Records what a change showed its observer, and answers as told.
class RecordingObserver : public ConfigChangeObserver {
 public:
  ResultCode verdict = kNoError;
  bool failPrepare = false;
  // Check and Prepare add a trailing space, Finish does not: a full run reads "check prepare
  // done", and text ending in a space means Finish was not called.
  std::string calls;
  std::string before;
  std::string after;

  ResultCode Check(const std::string& bytes) override {
    calls += "check ";
    before = bytes;
    return verdict;
  }
  void Prepare(const std::string& from, const std::string& to) override {
    calls += "prepare ";
    // Both calls must show the same earlier bytes, as the lock is held between them.
    EXPECT_EQ(from, before);
    after = to;
    // Raised after the call is recorded, so the trace shows that Prepare ran. SetConfigXml turns
    // the PosixError into kFileSystemError.
    if (failPrepare) ZORV_THROW(zorv::qor::osdep::PosixError(ENOSPC));
  }
  void Finish(bool replaced) noexcept override { calls += replaced ? "done" : "failed"; }
};

TEST_F(WebServerXml, TheObserverSeesTheBytesBeforeAndAfterAndMayStopTheChange) {
  const std::string xml = "<VirtualHost HostName=\"obs\" HostIP=\"1.1.1.1\" HostPort=\"81\"/>";
  const WebServerConfiguration system(L"System");
  // SetConfigXml does not produce kVersionConflict by itself, so getting it back shows that the
  // verdict is passed through. The third row ends without "failed", because Finish answers for a
  // replacement that was tried, and Prepare raised before that.
  struct Case {
    const char* reason;
    ResultCode verdict;
    bool failPrepare;
    ResultCode result;
    const char* calls;
    bool changed;
  } cases[] = {
      {"the change goes ahead", kNoError, false, kNoError, "check prepare done", true},
      {"Check stops it: its code comes back", kVersionConflict, false, kVersionConflict, "check ",
       false},
      {"Prepare fails (the journal cannot be written)", kNoError, true, kFileSystemError,
       "check prepare ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    zorv::testing::WriteText(SystemIni(), kSystemIni);
    RecordingObserver observer;
    observer.verdict = c.verdict;
    observer.failPrepare = c.failPrepare;
    EXPECT_EQ(system.SetConfigXml(xml.data(), xml.size(), &observer), c.result);
    EXPECT_EQ(observer.calls, c.calls);
    EXPECT_EQ(observer.before, kSystemIni);
    const std::string now = zorv::testing::ReadText(SystemIni());
    EXPECT_EQ(now != kSystemIni, c.changed);
    if (c.changed) {
      EXPECT_EQ(observer.after, now) << "after is what was saved";
    }
  }
}

TEST_F(WebServerXml, ReplaceConfigWritesExactlyTheBytesOfAConfiguration) {
  const WebServerConfiguration system(L"System");
  // Odd spacing and a comment that a rewrite of the document would not keep.
  const std::string recorded = std::string(kSystemIni) + "; kept as it is\n[Extra]\nx=1\n";
  // The last row needs the explicit length 4, as its text holds NUL bytes that would cut it short.
  struct Case {
    const char* reason;
    std::string bytes;
    std::int32_t result;
  } cases[] = {
      {"a configuration, byte for byte", recorded, kNoError},
      {"no hosts: not a configuration", "[Default]\nEnabled = True\nPort = 80\n",
       kInvalidConfigurationFile},
      {"an encoding the engine refuses", std::string("\xFF\xFE\0\0", 4), kInvalidConfigurationFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    zorv::testing::WriteText(SystemIni(), kSystemIni);
    // A mode that a newly created file would not normally get, so a replacement that loses the old
    // mode is noticed.
    chmod(SystemIni().c_str(), 0640);
    RecordingObserver observer;
    EXPECT_EQ(system.ReplaceConfig(c.bytes, &observer), c.result);
    const std::string now = zorv::testing::ReadText(SystemIni());
    EXPECT_EQ(now, c.result == kNoError ? c.bytes : std::string(kSystemIni));
    // Refused bytes do not reach the observer: they are checked before the lock is taken and Check
    // is called.
    EXPECT_EQ(observer.calls, c.result == kNoError ? "check prepare done" : "");
    struct stat info;
    ASSERT_EQ(stat(SystemIni().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u) << "the file keeps its mode";
  }
  // An unknown name is turned away before the bytes are looked at or a lock file is created.
  EXPECT_EQ(WebServerConfiguration(L"Other").ReplaceConfig(recorded), kFileSystemError);
}

TEST_F(WebServerXml, GetConfigXmlGivesTheBytesItRendered) {
  zorv::testing::WriteText(SystemIni(), kSystemIni);
  char buffer[4096];
  std::uint32_t size = sizeof buffer;
  std::string bytes;
  // With the third argument the text is rendered from the very bytes handed out; both are compared
  // with the file below.
  ASSERT_EQ(WebServerConfiguration(L"System").GetConfigXml(buffer, &size, &bytes), kNoError);
  EXPECT_EQ(bytes, kSystemIni);
  EXPECT_EQ(std::string(buffer, size), ServerConfigFile(SystemIni()).RenderXml());
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
