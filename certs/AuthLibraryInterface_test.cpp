#include "certs/AuthLibraryInterface.h"

#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

namespace ws::runtime::sysAdmin {
namespace {

// The slot a virtual member function occupies, read from the Itanium C++ ABI
// form of a pointer to it: vtable offset + 1, or on ARM (whose functions may
// start at odd addresses) the vtable offset, with the virtual flag in the
// lowest bit of the adjustment word.
template <typename Method>
std::size_t Slot(Method method) {
  static_assert(sizeof(Method) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer expected");
  std::ptrdiff_t words[2];
  std::memcpy(words, &method, sizeof words);
#if defined(__arm__) || defined(__aarch64__)
  const std::ptrdiff_t offset = words[0];
#else
  const std::ptrdiff_t offset = words[0] - 1;
#endif
  return static_cast<std::size_t>(offset / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

// The library is built separately and called only through these positions;
// a reordered declaration would call the wrong function without a warning.
TEST(AuthLibraryInterface, OperationsSitAtTheirFixedSlots) {
  struct Case {
    const char* what;
    std::size_t slot;
    std::size_t expected;
  };
  const Case cases[] = {
      {"AddRef", Slot(&AuthAccessInterface::AddRef), 0},
      {"Release", Slot(&AuthAccessInterface::Release), 1},
      {"GetUserDirectory", Slot(&AuthAccessInterface::GetUserDirectory), 4},
      {"GetDataManager", Slot(&AuthAccessInterface::GetDataManager), 6},
      {"FindUser", Slot(&UserDirectory::FindUser), 4},
      {"GetPasswordHash", Slot(&UserRecord::GetPasswordHash), 10},
      {"ExportData", Slot(&AuthDataManager::ExportData), 28},
      {"ImportData", Slot(&AuthDataManager::ImportData), 29},
      {"DeserializeFirst", Slot(&AuthObjectFactory::DeserializeFirst), 11},
      {"DeserializeThird", Slot(&AuthObjectFactory::DeserializeThird), 13},
      {"DeserializeSecond", Slot(&AuthObjectFactory::DeserializeSecond), 15},
      {"Serialize", Slot(&AuthDataObject::Serialize), 2},
      {"HasContent", Slot(&AuthDataObject::HasContent), 7},
      {"Release of a data object", Slot(&AuthDataObject::Release), 1},
      {"StageImportData", Slot(&AuthImportStaging::StageImportData), 2},
      {"RemoveOrphanedStagedFiles", Slot(&AuthImportStaging::RemoveOrphanedStagedFiles), 3},
      {"GetFileCount", Slot(&AuthStagedImport::GetFileCount), 2},
      {"GetStagedPath", Slot(&AuthStagedImport::GetStagedPath), 3},
      {"GetTargetPath", Slot(&AuthStagedImport::GetTargetPath), 4},
      {"Keep", Slot(&AuthStagedImport::Keep), 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.slot, c.expected);
  }
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
