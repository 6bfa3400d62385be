#include "certs/AuthBridge.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "testing/TempDir.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/osdep/PosixError.h"

namespace ws::runtime::sysAdmin {
namespace {

// Makes <root>/<stage>/ZorvAuth/libzorvauth.so from one of the test
// libraries (or no library at all) and points the shared directory there.
// Each stage has its own directory, so the loader never confuses a new file
// with one it still holds.
void UseStage(const std::string& root, const std::string& stage, const char* variant) {
  const std::string dir = root + "/" + stage + "/ZorvAuth";
  zorv::testing::MakeDirs(dir);
  if (variant != nullptr) {
    const std::string library = zorv::testing::ReadText(CERTS_TEST_LIB_DIR "/libcerts_testauth_" +
                                                        std::string(variant) + ".so");
    ASSERT_FALSE(library.empty()) << variant;
    zorv::testing::WriteText(dir + "/libzorvauth.so", library);
    ASSERT_EQ(zorv::testing::ReadText(dir + "/libzorvauth.so"), library);
  }
  ::setenv("ZORVSHAREDDIR", (root + "/" + stage).c_str(), 1);
}

// The loader keeps its state for the whole process, so the stages run in
// order in one test: every failure mode first, then the load that works.
TEST(AuthBridge, LoadsOnlyWhenBothInterfacesAreOffered) {
  const zorv::testing::TempDir dir;
  const std::string root = dir.Path();

  {
    SCOPED_TRACE("no library installed");
    UseStage(root, "missing", nullptr);
    try {
      InitAuthBridge();
      ADD_FAILURE() << "loading a missing library succeeded";
    } catch (const zorv::qor::osdep::PosixError& e) {
      EXPECT_NE(std::string(e.what()).find("libzorvauth.so"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(IsAuthLibraryLoaded());
    EXPECT_EQ(GetAuthAccessInterface(), nullptr);
  }
  {
    SCOPED_TRACE("null for 1238");
    UseStage(root, "null1238", "null1238");
    EXPECT_THROW(InitAuthBridge(), zorv::qor::exception::WrongLibraryVersion);
    EXPECT_FALSE(IsAuthLibraryLoaded());
    EXPECT_EQ(GetAuthAccessInterface(), nullptr);
    EXPECT_EQ(GetAuthObjectFactory(), nullptr);
  }
  AuthAccessInterface* firstAccess = nullptr;
  {
    SCOPED_TRACE("only 1238 offered");
    UseStage(root, "only1238", "only1238");
    EXPECT_THROW(InitAuthBridge(), zorv::qor::exception::WrongLibraryVersion);
    EXPECT_FALSE(IsAuthLibraryLoaded());
    firstAccess = GetAuthAccessInterface();
    ASSERT_NE(firstAccess, nullptr);
    EXPECT_EQ(GetAuthObjectFactory(), nullptr);
    // The holder owns exactly one reference.
    EXPECT_EQ(firstAccess->AddRef(), 2u);
    EXPECT_EQ(firstAccess->Release(), 1u);
  }
  {
    SCOPED_TRACE("both offered");
    UseStage(root, "full", "full");
    ASSERT_NO_THROW(InitAuthBridge());
    EXPECT_TRUE(IsAuthLibraryLoaded());
    AuthAccessInterface* access = GetAuthAccessInterface();
    AuthObjectFactory* factory = GetAuthObjectFactory();
    ASSERT_NE(access, nullptr);
    ASSERT_NE(factory, nullptr);
    EXPECT_NE(access, firstAccess);  // the new library's interface took the old one's place
    EXPECT_EQ(GetAuthImportStaging(), nullptr) << "without the optional staging it still loads";
    EXPECT_EQ(access->AddRef(), 2u);
    EXPECT_EQ(access->Release(), 1u);
    EXPECT_EQ(factory->AddRef(), 2u);
    EXPECT_EQ(factory->Release(), 1u);
  }
  {
    SCOPED_TRACE("a later start-up call leaves the holders alone");
    AuthAccessInterface* access = GetAuthAccessInterface();
    UseStage(root, "gone", nullptr);
    EXPECT_NO_THROW(InitAuthBridge());
    EXPECT_EQ(GetAuthAccessInterface(), access);
    EXPECT_EQ(access->AddRef(), 2u);
    EXPECT_EQ(access->Release(), 1u);
  }
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
