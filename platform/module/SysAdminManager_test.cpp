/*
 * Runs SysAdminManager against a private registry file and key store under a temporary directory.
 * ZORVSYSROOT leads the code there: it is set before each test and unset afterwards. The fixture
 * builds its manager before SetUp sets the variable, so the tests rely on the root being looked up
 * when a method is called. Results are judged three ways: by the returned text, by the StatusChain
 * passed in, and by the text of the files left on disk.
 */
#include "service/host/SysAdminManager.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/TempDir.h"

namespace ws::zorvws {
namespace {

namespace fs = std::filesystem;
using zorv::qor::NarrowString;
using zorv::qor::StatusChain;
using zorv::qor::WideString;

// Keeps only the low byte of each character, so comparisons through it are exact for the ASCII
// text used here and not for wider characters.
std::string Narrow(const WideString& w) {
  std::string out;
  for (std::uint32_t i = 0; i < w.Length(); ++i) out += static_cast<char>(w[i]);
  return out;
}

// A private system root with a registry of three services.
class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.Path();
    ASSERT_FALSE(root_.empty());
    // The directories come first because an ofstream does not create missing ones; it would fail
    // quietly and leave no registry.
    fs::create_directories(root_ / "var/local/pellar/webservices");
    fs::create_directories(root_ / "etc/pellar");
    // The sections differ on purpose. Logger has every item, the second name needs escaping in
    // XML, and Third has no PID. The stream is a temporary, so the file is closed and complete
    // when the statement ends.
    std::ofstream(Registry()) << "[Logger]\nStatus = \"Running\"\nPID = \"12\"\n"
                                 "VirtualHost = \"DefaultHost\"\nRoutingTemplate = \"/L/{m}\"\n\n"
                                 "[A&B \"x\"]\nStatus = \"Paused\"\n\n"
                                 "[Third]\nStatus = \"Running\"\n\n";
    setenv("ZORVSYSROOT", root_.c_str(), 1);
  }
  // The environment belongs to the whole process, so a path left behind would reach tests outside
  // this fixture.
  void TearDown() override { unsetenv("ZORVSYSROOT"); }
  fs::path Registry() const { return root_ / "var/local/pellar/webservices/registry.ini"; }
  fs::path KeyStore() const { return root_ / "etc/pellar/ws_apikey"; }

  std::string Services() {
    WideString text;
    StatusChain status;
    manager_.GetAllServicesByType(1, text, status);
    // EXPECT and not ASSERT, because an ASSERT macro returns without a value and so cannot be used
    // in a function that returns a string.
    EXPECT_FALSE(status.Failed());
    return Narrow(text);
  }
  // One helper serves the four getters, which share a signature. A failure is passed on only when
  // the caller gives a pointer for it.
  std::string Item(void (SysAdminManager::*get)(const WideString&, WideString&, StatusChain&),
                   const wchar_t* name, bool* failed = nullptr) {
    // A getter that leaves its output alone would return "sentinel", which the tests expecting an
    // empty text would catch.
    WideString out(L"sentinel");
    StatusChain status;
    (manager_.*get)(WideString(name), out, status);
    if (failed != nullptr) *failed = status.Failed();
    return Narrow(out);
  }

  zorv::testing::TempDir dir_;
  fs::path root_;
  SysAdminManager manager_;
};

TEST_F(ManagerTest, ListsServicesInFileOrderEscaped) {
  EXPECT_EQ(Services(),
            "<Services>\n"
            "<Service Name=\"Logger\" Status=\"Running\"/>\n"
            "<Service Name=\"A&amp;B &quot;x&quot;\" Status=\"Paused\"/>\n"
            "<Service Name=\"Third\" Status=\"Running\"/>\n"
            "</Services>\n");
}

TEST_F(ManagerTest, ListedStatusKeepsEveryServiceOnItsOwnLine) {
  // GetText hands back the escaped tab and line ends as the bytes themselves.
  std::ofstream(Registry()) << "[One]\nStatus = \"Run\\nning\\t<1>\"\n\n"
                               "[Two]\nStatus = \"a\\x0db\"\n\n";
  // The doubled backslashes put escapes into the file, not the bytes themselves. "\x0d" takes just
  // two hex digits, so the b after it stays text although it is a hex digit too: a, CR, b is
  // listed as a&#13;b.
  EXPECT_EQ(Services(),
            "<Services>\n"
            "<Service Name=\"One\" Status=\"Run&#10;ning&#9;&lt;1&gt;\"/>\n"
            "<Service Name=\"Two\" Status=\"a&#13;b\"/>\n"
            "</Services>\n");
}

TEST_F(ManagerTest, ItemsOfOneServiceAndUnknownServices) {
  EXPECT_EQ(Item(&SysAdminManager::GetServiceStatus, L"Logger"), "Running");
  EXPECT_EQ(Item(&SysAdminManager::GetServicePID, L"Logger"), "12");
  EXPECT_EQ(Item(&SysAdminManager::GetVirtualHostInfo, L"Logger"), "DefaultHost");
  EXPECT_EQ(Item(&SysAdminManager::GetRoutingTemplateInfo, L"Logger"), "/L/{m}");
  // Both a missing item and an unknown service give an empty text; only the status tells them
  // apart.
  bool failed = false;
  EXPECT_EQ(Item(&SysAdminManager::GetServicePID, L"Third", &failed), "");
  EXPECT_FALSE(failed) << "a known service without the item";
  for (const wchar_t* name : {L"Nobody", L""}) {
    EXPECT_EQ(Item(&SysAdminManager::GetServiceStatus, name, &failed), "");
    EXPECT_TRUE(failed);
  }
}

TEST_F(ManagerTest, StatusChangesAreWrittenBack) {
  StatusChain s1;
  manager_.PauseService(WideString(L"Logger"), s1);
  EXPECT_FALSE(s1.Failed());
  EXPECT_EQ(Item(&SysAdminManager::GetServiceStatus, L"Logger"), "Paused");
  EXPECT_NE(zorv::testing::ReadText(Registry()).find("Status = \"Paused\""), std::string::npos);

  StatusChain s2;
  // Logger and the second service are paused at this point, so resuming has something to change.
  manager_.ResumeAllServices(s2);
  EXPECT_EQ(Services().find("Paused"), std::string::npos);
  StatusChain s3;
  manager_.PauseAllServices(s3);
  EXPECT_EQ(Services().find("Running"), std::string::npos);
  StatusChain s4;
  // All services are paused by now, so "Running" can only come from this reset.
  manager_.ResetService(WideString(L"Third"), s4);
  EXPECT_EQ(Item(&SysAdminManager::GetServiceStatus, L"Third"), "Running");

  StatusChain unknown;
  // The whole text is compared, so even a rewrite that changes only the layout would show.
  const std::string before = zorv::testing::ReadText(Registry());
  manager_.ResumeService(WideString(L"Nobody"), unknown);
  EXPECT_TRUE(unknown.Failed());
  EXPECT_EQ(zorv::testing::ReadText(Registry()), before);

  // This chain has failed before the call. Two services are still paused, so there is state left
  // that a reset could change.
  StatusChain already(-1);
  manager_.ResetAllServices(already);
  EXPECT_EQ(zorv::testing::ReadText(Registry()), before) << "a failed chain stops the call";
}

// The getters take an extra output. With the member pointer as a template argument, each one
// becomes a plain function with the signature Operation needs, which a capturing lambda could not
// convert to.
template <void (SysAdminManager::*Get)(const WideString&, WideString&, StatusChain&)>
void CallGetter(SysAdminManager& manager, const WideString& name, StatusChain& status) {
  WideString out;
  (manager.*Get)(name, out, status);
}

// Every operation on one service tells a name it does not know from other
// failures by the code, and changes nothing.
TEST_F(ManagerTest, UnknownNamesFailWithServiceNotFound) {
  using Operation = void (*)(SysAdminManager&, const WideString&, StatusChain&);
  struct Case {
    const char* why;
    Operation run;
  } cases[] = {
      {"delete", [](SysAdminManager& m, const WideString& n,
                    StatusChain& s) { m.DeleteService(n, WideString(), s); }},
      {"pause",
       [](SysAdminManager& m, const WideString& n, StatusChain& s) { m.PauseService(n, s); }},
      {"resume",
       [](SysAdminManager& m, const WideString& n, StatusChain& s) { m.ResumeService(n, s); }},
      {"reset",
       [](SysAdminManager& m, const WideString& n, StatusChain& s) { m.ResetService(n, s); }},
      {"status", &CallGetter<&SysAdminManager::GetServiceStatus>},
      {"pid", &CallGetter<&SysAdminManager::GetServicePID>},
      {"virtual host", &CallGetter<&SysAdminManager::GetVirtualHostInfo>},
      {"routing template", &CallGetter<&SysAdminManager::GetRoutingTemplateInfo>},
  };
  const std::string before = zorv::testing::ReadText(Registry());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // "Logger2" starts with a known name, so matching by prefix would be caught.
    for (const wchar_t* name : {L"Nobody", L"Logger2", L""}) {
      SCOPED_TRACE(::testing::PrintToString(std::wstring(name)));
      StatusChain status;
      c.run(manager_, WideString(name), status);
      EXPECT_EQ(status.code, kServiceNotFound);
      EXPECT_EQ(zorv::testing::ReadText(Registry()), before);
    }
    // A registry that cannot be read is another failure.
    fs::remove(Registry());
    // Removing the file is not enough, since a missing registry counts as empty. A directory in
    // its place exists but cannot be read as a file, even by root.
    fs::create_directory(Registry());
    StatusChain status;
    // The name is a known one, so the failure can only come from the registry.
    c.run(manager_, WideString(L"Logger"), status);
    EXPECT_TRUE(status.Failed());
    EXPECT_NE(status.code, kServiceNotFound);
    // The next case needs the registry as it was, so the directory gives way to the saved text.
    fs::remove(Registry());
    std::ofstream(Registry()) << before;
  }
}

TEST_F(ManagerTest, DeleteRemovesTheSection) {
  StatusChain s;
  manager_.DeleteService(WideString(L"Logger"), WideString(), s);
  EXPECT_FALSE(s.Failed());
  EXPECT_EQ(Services().find("Logger"), std::string::npos);
  // The section is gone, so deleting the same name again must fail as for an unknown service.
  StatusChain again;
  manager_.DeleteService(WideString(L"Logger"), WideString(), again);
  EXPECT_TRUE(again.Failed());
}

TEST_F(ManagerTest, MissingRegistryIsEmpty) {
  fs::remove(Registry());
  EXPECT_EQ(Services(), "<Services>\n</Services>\n");
}

// The steps build on each other: no store, a good write, a read of it, a refused write, then
// damaged stores.
TEST_F(ManagerTest, ApiKeyStore) {
  NarrowString first, second;
  std::int32_t number = 99;
  StatusChain missing;
  manager_.GetWSAPIKey(first, second, number, missing);
  EXPECT_TRUE(missing.Failed()) << "no store yet";

  StatusChain set;
  manager_.SetWSAPIKey(NarrowString("A1"), NarrowString("B2"), -7, set);
  ASSERT_FALSE(set.Failed());
  EXPECT_EQ(zorv::testing::ReadText(KeyStore()), "A1:B2:-7\n");
  struct stat st;
  // ASSERT, because st holds nothing usable when stat fails.
  ASSERT_EQ(stat(KeyStore().c_str(), &st), 0);
  // The mask leaves the permission bits: read and write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  StatusChain get;
  manager_.GetWSAPIKey(first, second, number, get);
  ASSERT_FALSE(get.Failed());
  EXPECT_STREQ(first.CStr(), "A1");
  EXPECT_STREQ(second.CStr(), "B2");
  EXPECT_EQ(number, -7);

  StatusChain bad;
  // Colons separate the fields, so this would be stored as A:1:B2:1, four fields in place of
  // three.
  manager_.SetWSAPIKey(NarrowString("A:1"), NarrowString("B2"), 1, bad);
  EXPECT_TRUE(bad.Failed()) << "a colon would change what the store means";
  EXPECT_EQ(zorv::testing::ReadText(KeyStore()), "A1:B2:-7\n");

  // In turn: too few fields, a number that is not one, too many fields, and a number above the
  // 32-bit maximum of 2147483647.
  for (const char* content : {"A1:B2", "A1:B2:x", "A1:B2:3:4", "A1:B2:99999999999"}) {
    SCOPED_TRACE(content);
    std::ofstream(KeyStore(), std::ios::trunc) << content;
    StatusChain malformed;
    manager_.GetWSAPIKey(first, second, number, malformed);
    EXPECT_TRUE(malformed.Failed());
    // first held "A1" when the loop began, so an empty value shows that a failed read clears it.
    EXPECT_TRUE(first.IsEmpty());
  }
}

}  // namespace
}  // namespace ws::zorvws
