#include "platform/auth/DataStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/auth/DataObject.h"
#include "platform/auth/UserLookup.h"
#include "platform/users/UserTable.h"
#include "testing/Process.h"
#include "testing/TempDir.h"

namespace zorv::platform::auth {
namespace {

using ws::runtime::sysAdmin::AuthDataObject;
using ::zorv::testing::TempDir;

// An object of another origin that serializes whatever bytes it is given.
class ForeignObject final : public RefCounted<AuthDataObject> {
 public:
  explicit ForeignObject(std::string bytes) : RefCounted(1), bytes_(std::move(bytes)) {}
  std::uint64_t Serialize(std::uint8_t*& cursor, std::uint8_t* end) override {
    if (cursor == nullptr) return bytes_.size();
    if (static_cast<std::size_t>(end - cursor) < bytes_.size()) return 0;
    std::memcpy(cursor, bytes_.data(), bytes_.size());
    cursor += bytes_.size();
    return bytes_.size();
  }
  int HasContent() override { return !bytes_.empty(); }

 private:
  void Destroy() override {}
  std::string bytes_;
};

std::string Tagged(DataKind kind, const std::string& content) {
  return std::string("ZAD") + static_cast<char>(kind) + content;
}

class DataStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    users::UserTable table;
    table.Add("admin", "pw");
    usersText_ = table.Serialize();
    source_.Write("users.ini", usersText_);
    source_.Write("groups.ini", "[admins]\nadmin = 1\n");
    // permissions.ini is missing on purpose.
  }

  // The three exported objects of source_, each to be released by the test.
  void Export(AuthDataObject* (&objects)[3]) {
    DataStore store(source_.Path());
    zorv::qor::StatusChain status;
    store.ExportData(&objects[0], &objects[1], &objects[2], status);
    ASSERT_EQ(status.code, 0);
  }

  static std::string Content(AuthDataObject* object) {
    std::uint8_t* none = nullptr;
    std::string bytes(object->Serialize(none, nullptr), '\0');
    std::uint8_t* cursor = reinterpret_cast<std::uint8_t*>(bytes.data());
    object->Serialize(cursor, cursor + bytes.size());
    return bytes.substr(kDataTagSize);
  }

  TempDir source_;
  TempDir target_;
  std::string usersText_;
};

TEST_F(DataStoreTest, ExportCarriesTheWholeFiles) {
  AuthDataObject* objects[3] = {};
  Export(objects);
  ASSERT_TRUE(objects[0] && objects[1] && objects[2]);
  EXPECT_EQ(Content(objects[0]), usersText_);
  EXPECT_EQ(Content(objects[1]), "[admins]\nadmin = 1\n");
  EXPECT_EQ(Content(objects[2]), "") << "missing file";
  EXPECT_NE(objects[0]->HasContent(), 0);
  EXPECT_EQ(objects[2]->HasContent(), 0);
  for (AuthDataObject* object : objects) {
    EXPECT_EQ(object->Release(), 0u) << "each object carries the caller's one reference";
  }
}

TEST_F(DataStoreTest, ExportFailuresLeaveNoObjects) {
  {
    SCOPED_TRACE("a file that cannot be read");
    TempDir broken;
    ASSERT_EQ(::mkdir(broken.File("groups.ini").c_str(), 0700), 0);
    DataStore store(broken.Path());
    AuthDataObject* objects[3] = {reinterpret_cast<AuthDataObject*>(1), nullptr, nullptr};
    zorv::qor::StatusChain status;
    store.ExportData(&objects[0], &objects[1], &objects[2], status);
    EXPECT_LT(status.code, 0);
    for (AuthDataObject* object : objects) EXPECT_EQ(object, nullptr);
  }
  {
    SCOPED_TRACE("a null out-pointer");
    DataStore store(source_.Path());
    AuthDataObject* first = reinterpret_cast<AuthDataObject*>(1);
    AuthDataObject* third = reinterpret_cast<AuthDataObject*>(1);
    zorv::qor::StatusChain status;
    store.ExportData(&first, nullptr, &third, status);
    EXPECT_LT(status.code, 0);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(third, nullptr);
  }
  {
    SCOPED_TRACE("status failed before the call");
    DataStore store(source_.Path());
    AuthDataObject* objects[3] = {};
    zorv::qor::StatusChain status(-3);
    store.ExportData(&objects[0], &objects[1], &objects[2], status);
    EXPECT_EQ(status.code, -3);
    for (AuthDataObject* object : objects) EXPECT_EQ(object, nullptr);
  }
}

TEST_F(DataStoreTest, ImportReplacesFilesFromAnExport) {
  target_.Write("users.ini", "old = \"x\"\n");
  target_.Write("permissions.ini", "old permissions");
  target_.Write("other.txt", "untouched");
  AuthDataObject* objects[3] = {};
  Export(objects);
  DataStore store(target_.Path());
  zorv::qor::StatusChain status;
  store.ImportData(objects[0], objects[1], objects[2], status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(target_.Read("users.ini"), usersText_);
  EXPECT_EQ(target_.Read("groups.ini"), "[admins]\nadmin = 1\n");
  EXPECT_EQ(target_.Read("permissions.ini"), "") << "an empty export empties the file";
  EXPECT_EQ(target_.Read("other.txt"), "untouched");
  struct stat st {};
  ASSERT_EQ(::stat(target_.File("groups.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  for (AuthDataObject* object : objects) object->Release();
}

TEST_F(DataStoreTest, ImportLeavesFilesOfNullObjectsAlone) {
  target_.Write("users.ini", "old = \"x\"\n");
  target_.Write("permissions.ini", "old permissions");
  ForeignObject groups(Tagged(DataKind::kGroups, "new groups"));
  DataStore store(target_.Path());
  zorv::qor::StatusChain status;
  store.ImportData(nullptr, &groups, nullptr, status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(target_.Read("users.ini"), "old = \"x\"\n");
  EXPECT_EQ(target_.Read("groups.ini"), "new groups");
  EXPECT_EQ(target_.Read("permissions.ini"), "old permissions");
}

TEST_F(DataStoreTest, RefusedImportWritesNothing) {
  ForeignObject goodUsers(Tagged(DataKind::kUsers, usersText_));
  ForeignObject goodGroups(Tagged(DataKind::kGroups, "g"));
  ForeignObject goodPermissions(Tagged(DataKind::kPermissions, "p"));
  ForeignObject groupsAsUsers(Tagged(DataKind::kGroups, usersText_));
  ForeignObject brokenUsers(Tagged(DataKind::kUsers, "no equals sign\n"));
  ForeignObject untagged("plain bytes");
  ForeignObject empty("");
  const struct {
    const char* reason;
    AuthDataObject* first;
    AuthDataObject* second;
    AuthDataObject* third;
  } kCases[] = {
      {"groups in the users place", &groupsAsUsers, &goodGroups, &goodPermissions},
      {"users table that does not parse", &brokenUsers, &goodGroups, &goodPermissions},
      {"bytes of no known form, last place", &goodUsers, &goodGroups, &untagged},
      {"object that serializes nothing", &goodUsers, &empty, &goodPermissions},
      {"places swapped", &goodUsers, &goodPermissions, &goodGroups},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    TempDir dir;
    dir.Write("users.ini", "keep = \"x\"\n");
    DataStore store(dir.Path());
    zorv::qor::StatusChain status;
    store.ImportData(c.first, c.second, c.third, status);
    EXPECT_LT(status.code, 0);
    EXPECT_EQ(dir.Read("users.ini"), "keep = \"x\"\n");
    struct stat st {};
    EXPECT_NE(::stat(dir.File("groups.ini").c_str(), &st), 0);
    EXPECT_NE(::stat(dir.File("permissions.ini").c_str(), &st), 0);
  }
}

TEST_F(DataStoreTest, ImportFailsWhereFilesCannotBeWritten) {
  ForeignObject groups(Tagged(DataKind::kGroups, "g"));
  DataStore store(target_.File("missing"));
  zorv::qor::StatusChain status;
  store.ImportData(nullptr, &groups, nullptr, status);
  EXPECT_LT(status.code, 0);

  zorv::qor::StatusChain failed(-2);
  DataStore good(target_.Path());
  good.ImportData(nullptr, &groups, nullptr, failed);
  EXPECT_EQ(failed.code, -2);
  struct stat st {};
  EXPECT_NE(::stat(target_.File("groups.ini").c_str(), &st), 0) << "a failed status writes nothing";
}

// A users object that leaves nobody able to log in is refused with its own
// code, by the import and by staging alike; staging also needs the user it
// is told of.
TEST_F(DataStoreTest, UsersThatWouldLockEverybodyOutAreRefused) {
  users::UserTable someone;
  someone.Add("someone", "pw");
  const struct {
    const char* reason;
    std::string table;
    const char* requiredUser;
  } kCases[] = {
      {"no user", "", nullptr},
      {"comments only", "; nobody\n# here\n", nullptr},
      {"no usable hash", "admin = \"not a hash\"\n", nullptr},
      {"the required user is not in it", someone.Serialize(), "admin"},
      {"the required user has no usable hash", someone.Serialize() + "admin = \"x\"\n", "admin"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    TempDir dir;
    dir.Write("users.ini", usersText_);
    ForeignObject users(Tagged(DataKind::kUsers, c.table));
    ForeignObject groups(Tagged(DataKind::kGroups, "g"));
    DataStore store(dir.Path());
    if (c.requiredUser == nullptr) {
      zorv::qor::StatusChain status;
      store.ImportData(&users, &groups, nullptr, status);
      EXPECT_EQ(status.code, ws::runtime::sysAdmin::kAuthDataRefused);
    }
    zorv::qor::StatusChain status;
    EXPECT_EQ(store.StageImportData(&users, &groups, nullptr, c.requiredUser, status), nullptr);
    EXPECT_EQ(status.code, ws::runtime::sysAdmin::kAuthDataRefused);
    EXPECT_EQ(dir.Read("users.ini"), usersText_);
    struct stat st {};
    EXPECT_NE(::stat(dir.File("groups.ini").c_str(), &st), 0);
  }
}

TEST_F(DataStoreTest, StagedFilesStayOnlyWhenKept) {
  target_.Write("users.ini", usersText_);
  ForeignObject users(Tagged(DataKind::kUsers, usersText_));
  ForeignObject permissions(Tagged(DataKind::kPermissions, "new permissions"));
  DataStore store(target_.Path());
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept" : "released");
    zorv::qor::StatusChain status;
    ws::runtime::sysAdmin::AuthStagedImport* staged =
        store.StageImportData(&users, nullptr, &permissions, "admin", status);
    ASSERT_NE(staged, nullptr);
    EXPECT_EQ(status.code, 0);
    ASSERT_EQ(staged->GetFileCount(), 2u);
    EXPECT_EQ(staged->GetStagedPath(2), nullptr);
    EXPECT_EQ(staged->GetTargetPath(1), target_.File("permissions.ini"));
    const std::string stagedPermissions = staged->GetStagedPath(1);
    EXPECT_EQ(target_.Read(stagedPermissions.substr(target_.Path().size() + 1)), "new permissions");
    struct stat st {};
    EXPECT_NE(::stat(target_.File("permissions.ini").c_str(), &st), 0) << "nothing replaced";
    if (keep) staged->Keep();
    EXPECT_EQ(staged->Release(), 0u);
    EXPECT_EQ(::stat(stagedPermissions.c_str(), &st) == 0, keep);
  }
  // What was kept and never committed is this process's orphan.
  store.RemoveOrphanedStagedFiles(false);
  EXPECT_EQ(target_.Entries().size(), 4u);  // users.ini, the lock, two staged files
  store.RemoveOrphanedStagedFiles(true);
  EXPECT_EQ(target_.Entries(), (std::vector<std::string>{".import.lock", "users.ini"}));
}

// The user table is also written on its own (zorvauth-user); a writer killed
// at the wrong moment leaves its temporary file, which the clean-up takes
// once the writer is gone, for any of the three files.
TEST_F(DataStoreTest, CleanUpRemovesTemporaryFilesOfGoneWriters) {
  const std::string gone = std::to_string(zorv::testing::GonePid());
  const std::string self = std::to_string(::getpid());
  const struct {
    std::string name;
    bool kept;
    const char* why;
  } cases[] = {
      {".users.ini.TMP" + gone + "-abcdef", false, "the writer is gone"},
      {".groups.ini.TMP" + gone + "-abcdef", false, "the writer is gone"},
      {".permissions.ini.TMP" + gone + "-abcdef", false, "the writer is gone"},
      {".users.ini.TMP" + self + "-abcdef", true, "this process may still be writing it"},
      {".users.ini.abcdef", true, "no writer id: not ours to judge"},
      {"users.ini", true, "the table itself"},
  };
  for (const auto& c : cases) target_.Write(c.name, "left over");
  DataStore store(target_.Path());
  store.RemoveOrphanedStagedFiles(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.why);
    struct stat st {};
    EXPECT_EQ(::stat(target_.File(c.name).c_str(), &st) == 0, c.kept);
  }
}

// Lookups running while imports replace the table see one whole table or the
// other, never a torn file.
TEST_F(DataStoreTest, LookupsDuringImportsSeeWholeTables) {
  users::UserTable a, b;
  for (int i = 0; i < 50; ++i) {
    a.Add("user" + std::to_string(i), "a");
    b.Add("user" + std::to_string(i), "b");
  }
  a.Save(target_.Path());
  ForeignObject tableA(Tagged(DataKind::kUsers, a.Serialize()));
  ForeignObject tableB(Tagged(DataKind::kUsers, b.Serialize()));
  const std::string hashA = *a.PasswordHash("user49"), hashB = *b.PasswordHash("user49");

  DataStore store(target_.Path());
  UserLookup lookup(target_.Path());
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        zorv::qor::StatusChain status;
        ws::runtime::sysAdmin::UserRecord* user = lookup.FindUser("user49", status);
        if (user == nullptr) {
          ++bad;
          continue;
        }
        user->AddRef();
        const std::string hash = user->GetPasswordHash()->CStr();
        if (hash != hashA && hash != hashB) ++bad;
        user->Release();
      }
    });
  }
  for (int i = 0; i < 100; ++i) {
    zorv::qor::StatusChain status;
    store.ImportData(i % 2 ? &tableA : &tableB, nullptr, nullptr, status);
    EXPECT_EQ(status.code, 0);
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace zorv::platform::auth
