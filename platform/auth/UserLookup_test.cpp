#include "platform/auth/UserLookup.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/users/UserTable.h"
#include "testing/TempDir.h"

namespace zorv::platform::auth {
namespace {

using users::UserTable;
using ::zorv::testing::TempDir;

std::string Text(const zorv::qor::NarrowString* text) {
  return std::string(text->CStr(), text->Length());
}

class UserLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UserTable table;
    table.Add("admin", "pw");
    table.Add("ops", "pw2");
    table.Save(dir_.Path());
    hash_ = *table.PasswordHash("admin");
  }

  TempDir dir_;
  std::string hash_;
};

TEST_F(UserLookupTest, FindsStoredHashOfAKnownUser) {
  UserLookup lookup(dir_.Path());
  zorv::qor::StatusChain status;
  ws::runtime::sysAdmin::UserRecord* user = lookup.FindUser("admin", status);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(user->AddRef(), 1u) << "a found record is lent with no reference";
  EXPECT_EQ(Text(user->GetPasswordHash()), hash_);
  EXPECT_EQ(user->Release(), 0u);
}

TEST_F(UserLookupTest, UnusableUsersFailTheStatus) {
  const struct {
    const char* reason;
    const char* name;
    std::string table;  // replaces users.ini when not empty
  } kCases[] = {
      {"unknown name", "root", ""},
      {"null name", nullptr, ""},
      {"name in other case", "Admin", ""},
      {"table that does not parse", "admin", "admin = \"x\"\nno equals\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    if (!c.table.empty()) dir_.Write(users::kUserFileName, c.table);
    UserLookup lookup(dir_.Path());
    zorv::qor::StatusChain status;
    status.SetDescription(zorv::qor::WideString(L"earlier text"));
    EXPECT_EQ(lookup.FindUser(c.name, status), nullptr);
    EXPECT_LT(status.code, 0);
    EXPECT_EQ(status.description, nullptr);
  }
}

TEST_F(UserLookupTest, MissingTableFailsTheStatus) {
  TempDir empty;
  UserLookup lookup(empty.Path());
  zorv::qor::StatusChain status;
  EXPECT_EQ(lookup.FindUser("admin", status), nullptr);
  EXPECT_LT(status.code, 0);
}

TEST_F(UserLookupTest, FailedStatusStopsTheLookup) {
  UserLookup lookup(dir_.Path());
  zorv::qor::StatusChain status(-5);
  EXPECT_EQ(lookup.FindUser("admin", status), nullptr);
  EXPECT_EQ(status.code, -5);
}

TEST_F(UserLookupTest, SeesTableChangesAtOnce) {
  UserLookup lookup(dir_.Path());
  UserTable table = UserTable::Load(dir_.Path());
  table.Remove("admin");
  table.Add("later", "pw");
  table.Save(dir_.Path());
  zorv::qor::StatusChain status;
  EXPECT_EQ(lookup.FindUser("admin", status), nullptr);
  status.Clear();
  ws::runtime::sysAdmin::UserRecord* user = lookup.FindUser("later", status);
  ASSERT_NE(user, nullptr);
  user->AddRef();
  EXPECT_EQ(Text(user->GetPasswordHash()), *table.PasswordHash("later"));
  user->Release();
}

}  // namespace
}  // namespace zorv::platform::auth
