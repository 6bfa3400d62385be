#include "service/ChangeRecording.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "testing/Scoped.h"
#include "testing/TempDir.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/osdep/WellKnownDirectories.h"

namespace ws::runtime::sysAdmin {
namespace {

// A held side stands in for the file of its name when that file is on
// disk; it never brings in a file that is not there, and the other store
// files are read as usual.
TEST(StoreFilesNow, TakesHeldSidesOnlyForStoreFilesOnDisk) {
  zorv::testing::TempDir root;
  zorv::testing::ScopedEnv sysRoot("ZORVSYSROOT", root.Path());
  const zorv::qor::NarrowString store(zorv::qor::osdep::GetCertificateStoreDirectory());
  const std::string certs = std::string(store.CStr(), store.Length()) + "/server_certs/";
  std::filesystem::create_directories(certs);
  zorv::testing::WriteText(certs + "a.key", "alpha");
  zorv::testing::WriteText(certs + "b.cer", "bravo");
  zorv::testing::WriteText(certs + "notes.txt", "not a store file");

  const FileStates read = StoreFilesNow();
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read.at("server_certs/a.key"), StoreFileSide("alpha"));
  EXPECT_EQ(read.at("server_certs/b.cer"), StoreFileSide("bravo"));

  const FileStates known = {{"server_certs/a.key", StoreFileSide("held")},
                            {"server_certs/gone.cer", StoreFileSide("gone")},
                            {"server_certs/notes.txt", StoreFileSide("held")}};
  const FileStates mixed = StoreFilesNow(known);
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_EQ(mixed.at("server_certs/a.key"), StoreFileSide("held"));
  EXPECT_EQ(mixed.at("server_certs/b.cer"), StoreFileSide("bravo"));
  EXPECT_EQ(mixed.at("server_certs/a.key").size, 4u);
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
