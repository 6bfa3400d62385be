// Loads the built libzorvauth.so the way the service does, from an installed
// layout in a temporary system root, and calls it only through GetInterface
// and the vtable slots of the interfaces.
#include <dlfcn.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "certs/AuthLibraryInterface.h"
#include "platform/users/UserTable.h"
#include "testing/Process.h"
#include "testing/TempDir.h"
#include "zorv/qor/StatusChain.h"

namespace {

using namespace ws::runtime::sysAdmin;
using zorv::platform::users::UserTable;
using ::zorv::testing::TempDir;

// One installed copy of the library with its data directory.
class Installed {
 public:
  Installed() {
    dir_ = root_.Path() + "/usr/local/pellar/share/ZorvAuth";
    data_ = dir_ + "/data";
    library_ = dir_ + "/libzorvauth.so";
    zorv::testing::MakeDirs(data_);
    if (!zorv::testing::CopyFile(ZORVAUTH_LIBRARY, library_)) return;
    handle_ = ::dlopen(library_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_) {
      getInterface_ =
          reinterpret_cast<AuthGetInterfaceFunction>(::dlsym(handle_, kAuthGetInterfaceSymbol));
    }
  }
  ~Installed() {
    if (handle_) ::dlclose(handle_);
  }
  Installed(const Installed&) = delete;
  Installed& operator=(const Installed&) = delete;

  bool ok() const { return getInterface_ != nullptr; }
  void* Get(std::uint32_t version) const { return getInterface_(version); }
  AuthAccessInterface* Access() const {
    return static_cast<AuthAccessInterface*>(Get(kAuthAccessInterfaceVersion));
  }
  AuthObjectFactory* Factory() const {
    return static_cast<AuthObjectFactory*>(Get(kAuthObjectFactoryVersion));
  }
  const std::string& library() const { return library_; }
  const std::string& data() const { return data_; }
  void Write(const std::string& name, const std::string& content) const {
    std::FILE* f = std::fopen((data_ + "/" + name).c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
  }
  std::string Read(const std::string& name) const {
    std::string content;
    if (std::FILE* f = std::fopen((data_ + "/" + name).c_str(), "rb")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
      std::fclose(f);
    }
    return content;
  }

 private:
  TempDir root_;
  std::string dir_, data_, library_;
  void* handle_ = nullptr;
  AuthGetInterfaceFunction getInterface_ = nullptr;
};

// The function in slot `slot` of object's table.
template <typename Function>
Function Slot(void* object, int slot) {
  return reinterpret_cast<Function>((*static_cast<void***>(object))[slot]);
}

std::string Serialized(void* object) {
  using SerializeFn = std::uint64_t (*)(void*, std::uint8_t*&, std::uint8_t*);
  std::uint8_t* none = nullptr;
  std::string bytes(Slot<SerializeFn>(object, 2)(object, none, nullptr), '\0');
  std::uint8_t* cursor = reinterpret_cast<std::uint8_t*>(bytes.data());
  Slot<SerializeFn>(object, 2)(object, cursor, cursor + bytes.size());
  return bytes;
}

class AuthLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib_.ok()) << ::dlerror();
    UserTable table;
    table.Add("admin", "pw");
    table.Save(lib_.data());
    adminHash_ = *table.PasswordHash("admin");
    lib_.Write("groups.ini", "[g]\nadmin = 1\n");
    lib_.Write("permissions.ini", "[p]\n");
  }

  Installed lib_;
  std::string adminHash_;
};

TEST_F(AuthLibraryTest, OffersExactlyTheThreeVersions) {
  const struct {
    std::uint32_t version;
    bool offered;
  } kCases[] = {{1238, true},  {1239, true},  {1240, true},        {0, false},
                {1237, false}, {1241, false}, {0xFFFFFFFFu, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(lib_.Get(c.version) != nullptr, c.offered);
    EXPECT_EQ(lib_.Get(c.version), lib_.Get(c.version)) << "the same interface every time";
  }
  EXPECT_NE(lib_.Get(1238), lib_.Get(1239));
  EXPECT_NE(lib_.Get(1240), lib_.Get(1238));
}

TEST_F(AuthLibraryTest, InterfacesAreLentAndOutliveCallersReferences) {
  for (void* object : {lib_.Get(1238), lib_.Get(1239), lib_.Get(1240)}) {
    using CountFn = std::uint32_t (*)(void*);
    const std::uint32_t held = Slot<CountFn>(object, 0)(object);
    EXPECT_GE(held, 2u) << "the library keeps a reference of its own";
    EXPECT_EQ(Slot<CountFn>(object, 0)(object), held + 1);
    EXPECT_EQ(Slot<CountFn>(object, 1)(object), held);
    EXPECT_EQ(Slot<CountFn>(object, 1)(object), held - 1);
  }
  // Still usable after the caller's references are gone.
  zorv::qor::StatusChain status;
  UserRecord* user = lib_.Access()->GetUserDirectory()->FindUser("admin", status);
  ASSERT_NE(user, nullptr);
  user->AddRef();
  user->Release();
}

// Every slot the service calls, reached by position rather than by name.
TEST_F(AuthLibraryTest, OperationsSitAtTheirSlots) {
  void* access = lib_.Get(1238);
  using GetFn = void* (*)(void*);
  void* directory = Slot<GetFn>(access, 4)(access);
  void* manager = Slot<GetFn>(access, 6)(access);
  ASSERT_NE(directory, nullptr);
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(Slot<GetFn>(access, 4)(access), directory) << "lent, the same each time";

  using FindFn = void* (*)(void*, const char*, zorv::qor::StatusChain&);
  zorv::qor::StatusChain status;
  void* user = Slot<FindFn>(directory, 4)(directory, "admin", status);
  ASSERT_NE(user, nullptr);
  using CountFn = std::uint32_t (*)(void*);
  EXPECT_EQ(Slot<CountFn>(user, 0)(user), 1u);
  using HashFn = const zorv::qor::NarrowString* (*)(void*);
  const zorv::qor::NarrowString* hash = Slot<HashFn>(user, 10)(user);
  EXPECT_EQ(std::string(hash->CStr(), hash->Length()), adminHash_);
  EXPECT_EQ(Slot<CountFn>(user, 1)(user), 0u);

  using ExportFn = void (*)(void*, void**, void**, void**, zorv::qor::StatusChain&);
  void* objects[3] = {};
  Slot<ExportFn>(manager, 28)(manager, &objects[0], &objects[1], &objects[2], status);
  ASSERT_EQ(status.code, 0);
  using HasFn = int (*)(void*);
  for (void* object : objects) {
    ASSERT_NE(object, nullptr);
    EXPECT_NE(Slot<HasFn>(object, 7)(object), 0);
  }
  EXPECT_EQ(Serialized(objects[0]).substr(4), lib_.Read("users.ini"));
  EXPECT_EQ(Serialized(objects[1]).substr(4), lib_.Read("groups.ini"));
  EXPECT_EQ(Serialized(objects[2]).substr(4), lib_.Read("permissions.ini"));

  // The factory's slots are not in object order: first 11, third 13, second 15.
  void* factory = lib_.Get(1239);
  using DeserializeFn = void* (*)(void*, const std::uint8_t*, const std::uint8_t*);
  const struct {
    int slot;
    int object;
  } kFactorySlots[] = {{11, 0}, {13, 2}, {15, 1}};
  for (const auto& c : kFactorySlots) {
    SCOPED_TRACE(c.slot);
    const std::string bytes = Serialized(objects[c.object]);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    void* copy = Slot<DeserializeFn>(factory, c.slot)(factory, begin, begin + bytes.size());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(Slot<CountFn>(copy, 0)(copy), 1u) << "lent with count 0";
    EXPECT_EQ(Serialized(copy), bytes);
    EXPECT_EQ(Slot<CountFn>(copy, 1)(copy), 0u);
    for (const auto& other : kFactorySlots) {
      if (other.object == c.object) continue;
      EXPECT_EQ(Slot<DeserializeFn>(factory, other.slot)(factory, begin, begin + bytes.size()),
                nullptr)
          << "slot " << other.slot << " takes only its own kind";
    }
  }

  lib_.Write("groups.ini", "changed");
  using ImportFn = void (*)(void*, void*, void*, void*, zorv::qor::StatusChain&);
  Slot<ImportFn>(manager, 29)(manager, nullptr, objects[1], nullptr, status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(lib_.Read("groups.ini"), "[g]\nadmin = 1\n");
  for (void* object : objects) EXPECT_EQ(Slot<CountFn>(object, 1)(object), 0u);
}

// The road of a certificate bundle: exported on one system, rebuilt by the
// factory of another and imported there.
TEST_F(AuthLibraryTest, DataMovesFromOneInstallationToAnother) {
  Installed other;
  ASSERT_TRUE(other.ok());
  other.Write("users.ini", "someone = \"x\"\n");

  AuthDataObject* exported[3] = {};
  zorv::qor::StatusChain status;
  lib_.Access()->GetDataManager()->ExportData(&exported[0], &exported[1], &exported[2], status);
  ASSERT_EQ(status.code, 0);

  AuthObjectFactory* factory = other.Factory();
  AuthDataObject* rebuilt[3] = {};
  for (int i = 0; i < 3; ++i) {
    const std::string bytes = Serialized(exported[i]);
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* end = begin + bytes.size();
    rebuilt[i] = i == 0   ? factory->DeserializeFirst(begin, end)
                 : i == 1 ? factory->DeserializeSecond(begin, end)
                          : factory->DeserializeThird(begin, end);
    ASSERT_NE(rebuilt[i], nullptr);
    rebuilt[i]->AddRef();
    exported[i]->Release();
  }
  other.Access()->GetDataManager()->ImportData(rebuilt[0], rebuilt[1], rebuilt[2], status);
  EXPECT_EQ(status.code, 0);
  for (AuthDataObject* object : rebuilt) object->Release();

  for (const char* name : {"users.ini", "groups.ini", "permissions.ini"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(other.Read(name), lib_.Read(name));
  }
  EXPECT_TRUE(UserTable::Load(other.data()).CheckPassword("admin", "pw"));
  UserRecord* user = other.Access()->GetUserDirectory()->FindUser("admin", status);
  ASSERT_NE(user, nullptr);
  user->AddRef();
  EXPECT_EQ(std::string(user->GetPasswordHash()->CStr()), adminHash_);
  user->Release();
}

TEST_F(AuthLibraryTest, ExportsOnlyTheEntryPoint) {
  const zorv::testing::ProgramResult nm =
      zorv::testing::RunProgram({"nm", "-D", "--defined-only", lib_.library()});
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::string symbols;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    symbols += line.substr(line.rfind(' ') + 1) + "\n";
  }
  EXPECT_EQ(symbols, "GetInterface\n");
}

}  // namespace
