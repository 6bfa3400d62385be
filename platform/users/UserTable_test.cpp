#include "platform/users/UserTable.h"

#include <sys/stat.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/users/PasswordHash.h"
#include "testing/TempDir.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::platform::users {
namespace {

using ::zorv::testing::TempDir;

using Names = std::vector<std::string>;

using ::zorv::testing::DirectoryEntries;

TEST(UserTableTest, MissingFileIsAnEmptyTable) {
  TempDir dir;
  const UserTable table = UserTable::Load(dir.Path());
  EXPECT_TRUE(table.Names().empty());
  EXPECT_FALSE(table.CheckPassword("admin", "x"));
}

TEST(UserTableTest, AddRemoveAndListKeepTableOrder) {
  UserTable table;
  EXPECT_TRUE(table.Add("carol", "c"));
  EXPECT_TRUE(table.Add("alice", "a"));
  EXPECT_TRUE(table.Add("bob", "b"));
  EXPECT_FALSE(table.Add("alice", "other")) << "a name is added once";
  EXPECT_TRUE(table.CheckPassword("alice", "a")) << "a refused add keeps the old password";
  EXPECT_EQ(table.Names(), (Names{"carol", "alice", "bob"}));
  EXPECT_TRUE(table.Remove("alice"));
  EXPECT_FALSE(table.Remove("alice"));
  EXPECT_FALSE(table.Contains("alice"));
  EXPECT_EQ(table.Names(), (Names{"carol", "bob"}));
}

TEST(UserTableTest, ChecksPasswordsPerUser) {
  UserTable table;
  table.Add("admin", "admin-pw");
  table.Add("guest", "guest-pw");
  const struct {
    const char* reason;
    const char* name;
    const char* password;
    bool ok;
  } kCases[] = {
      {"right password", "admin", "admin-pw", true},
      {"other user's password", "admin", "guest-pw", false},
      {"wrong password", "guest", "guest-pW", false},
      {"unknown user", "root", "admin-pw", false},
      {"name in other case", "Admin", "admin-pw", false},
      {"empty password", "admin", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(table.CheckPassword(c.name, c.password), c.ok);
  }
}

TEST(UserTableTest, SetPasswordReplacesHashAndSalt) {
  UserTable table;
  table.Add("admin", "old");
  const auto oldSalt = table.Salt("admin");
  EXPECT_TRUE(table.SetPassword("admin", "new"));
  EXPECT_FALSE(table.CheckPassword("admin", "old"));
  EXPECT_TRUE(table.CheckPassword("admin", "new"));
  EXPECT_NE(table.Salt("admin"), oldSalt);
  EXPECT_FALSE(table.SetPassword("nobody", "x"));
  EXPECT_FALSE(table.Contains("nobody"));
}

TEST(UserTableTest, RefusesInvalidNamesAndEmptyPasswords) {
  const struct {
    const char* reason;
    std::string name;
    std::string password;
  } kCases[] = {
      {"empty name", "", "pw"},
      {"colon breaks Basic credentials", "a:b", "pw"},
      {"equals sign breaks the file line", "a=b", "pw"},
      {"space", "a b", "pw"},
      {"quote", "a\"b", "pw"},
      {"newline", "a\nb", "pw"},
      {"non-ASCII", "j\xc3\xb6rg", "pw"},
      {"65 characters", std::string(65, 'a'), "pw"},
      {"empty password", "admin", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    UserTable table;
    EXPECT_THROW(table.Add(c.name, c.password), UserTableError);
    EXPECT_TRUE(table.Names().empty());
  }
  EXPECT_TRUE(IsValidUserName(std::string(64, 'a')));
  EXPECT_TRUE(IsValidUserName("ops.team-1_x@site"));
}

TEST(UserTableTest, SaltIsTheOneInTheStoredHash) {
  UserTable table;
  table.Add("admin", "pw");
  const std::string hash = *table.PasswordHash("admin");
  std::vector<std::uint8_t> salt, digest;
  ASSERT_TRUE(ParsePasswordHash(hash, salt, digest));
  EXPECT_EQ(table.Salt("admin"), salt);
  EXPECT_EQ(table.SaltBase64("admin"), hash.substr(3, 24));
  EXPECT_EQ(table.Salt("nobody"), std::nullopt);
  EXPECT_EQ(table.SaltBase64("nobody"), std::nullopt);
  EXPECT_EQ(table.PasswordHash("nobody"), std::nullopt);
}

TEST(UserTableTest, SaveWritesPrivateFileThatLoadsBack) {
  TempDir dir;
  UserTable table;
  table.Add("admin", "pw1");
  table.Add("ops", "pw2");
  table.Save(dir.Path());

  struct stat st {};
  ASSERT_EQ(::stat(dir.File(kUserFileName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(DirectoryEntries(dir.Path()), Names{kUserFileName});
  EXPECT_EQ(dir.Read(kUserFileName), "admin = \"" + *table.PasswordHash("admin") + "\"\nops = \"" +
                                         *table.PasswordHash("ops") + "\"\n");

  const UserTable loaded = UserTable::Load(dir.Path());
  EXPECT_EQ(loaded.Names(), (Names{"admin", "ops"}));
  EXPECT_TRUE(loaded.CheckPassword("ops", "pw2"));
  EXPECT_EQ(loaded.PasswordHash("admin"), table.PasswordHash("admin"));
}

TEST(UserTableTest, FailedSaveLeavesNoTraceAndOldFileIntact) {
  TempDir dir;
  // A directory in the file's place makes the final rename fail.
  ASSERT_EQ(::mkdir(dir.File(kUserFileName).c_str(), 0700), 0);
  dir.Write(std::string(kUserFileName) + "/keep", "x");
  UserTable table;
  table.Add("admin", "pw");
  EXPECT_THROW(table.Save(dir.Path()), zorv::qor::osdep::PosixError);
  EXPECT_EQ(DirectoryEntries(dir.Path()), Names{kUserFileName});
  EXPECT_THROW(table.Save(dir.File("missing-dir")), zorv::qor::osdep::PosixError);
}

TEST(UserTableTest, ParsesHandWrittenFiles) {
  const std::string hash =
      "$1$AAECAwQFBgcICQoLDA0ODw==$OImOyGKQvA8WMIN8WwuclUZFDykpCY/RxWOLBTOe8fg=";
  const UserTable table = UserTable::Parse(
      "; users of the test system\n"
      "\n"
      "# another comment\n"
      "  quoted = \"" +
      hash +
      "\"\r\n"
      "bare=" +
      hash +
      "\n"
      "\tspaced   =   \"" +
      hash +
      "\"   \n"
      "last = \"" +
      hash + "\"");  // no final line end
  EXPECT_EQ(table.Names(), (Names{"quoted", "bare", "spaced", "last"}));
  for (const std::string& name : table.Names()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(table.CheckPassword(name, "secret"));
  }
}

TEST(UserTableTest, ParseNamesTheBadLine) {
  const struct {
    const char* reason;
    const char* text;
    const char* message;
  } kCases[] = {
      {"line without '='", "a = \"x\"\njust text\n", "line 2"},
      {"section header", "[users]\na = \"x\"\n", "line 1"},
      {"empty name", "a = \"x\"\n\n = \"y\"\n", "line 3"},
      {"invalid name", "bad name = \"x\"\n", "line 1"},
      {"name given twice", "a = \"x\"\nb = \"y\"\na = \"z\"\n", "line 3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    try {
      UserTable::Parse(c.text);
      ADD_FAILURE() << "parsed";
    } catch (const UserTableError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(UserTableTest, UnusableHashIsKeptButMatchesNothing) {
  TempDir dir;
  dir.Write(kUserFileName, "locked = \"!disabled\"\nempty = \"\"\n");
  UserTable table = UserTable::Load(dir.Path());
  EXPECT_EQ(table.Names(), (Names{"locked", "empty"}));
  EXPECT_FALSE(table.CheckPassword("locked", "!disabled"));
  EXPECT_FALSE(table.CheckPassword("empty", ""));
  EXPECT_EQ(table.Salt("locked"), std::nullopt);
  table.Add("admin", "pw");
  table.Save(dir.Path());
  EXPECT_EQ(UserTable::Load(dir.Path()).PasswordHash("locked"), "!disabled");
}

}  // namespace
}  // namespace zorv::platform::users
