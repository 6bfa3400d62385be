#include "service/EntryPoints.h"

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "service/testing/FakeManager.h"
#include "service/testing/FakeRuntime.h"
#include "service/testing/ServiceFixture.h"
#include "testing/Process.h"

namespace ws::runtime::testing {
namespace {

// 503 when the request reached no manager, 0 when the fake manager answered.
int ProbeManager(ws::zorvws::SysAdminManager* expected) {
  FakeConnection conn;
  FakeRequest request(L"x");
  request.inputs[L"Command"] = 4;
  KelWSSysAdminRun(&request, conn.Id());
  if (conn.Status() == 503) return 503;
  EXPECT_NE(expected, nullptr);
  if (expected != nullptr) {
    EXPECT_EQ(FakeStateOf(*expected).calls.size(), 1u);
    FakeStateOf(*expected).calls.clear();
  }
  return 0;
}

TEST(EntryPoints, LifecycleKeepsOrDropsTheManagerAsDocumented) {
  ws::zorvws::SysAdminManager first;
  ws::zorvws::SysAdminManager second;

  KelWSSysAdminFinalize();  // without a context: nothing happens
  KelWSSysAdminPause();
  KelWSSysAdminResume();
  KelWSSysAdminSetSysAdminManager(&first);  // before Init: no context to fill
  InitPlugin();
  EXPECT_EQ(ProbeManager(nullptr), 503);

  KelWSSysAdminSetSysAdminManager(&first);
  EXPECT_EQ(ProbeManager(&first), 0);
  InitPlugin();  // a second Init keeps the manager
  KelWSSysAdminPause();
  KelWSSysAdminResume();
  EXPECT_EQ(ProbeManager(&first), 0);
  KelWSSysAdminSetSysAdminManager(&second);  // replaces it
  EXPECT_EQ(ProbeManager(&second), 0);
  EXPECT_TRUE(FakeStateOf(first).calls.empty());

  KelWSSysAdminFinalize();
  KelWSSysAdminFinalize();
  InitPlugin();  // a fresh context has no manager
  EXPECT_EQ(ProbeManager(nullptr), 503);
  KelWSSysAdminFinalize();
}

TEST(PluginLibrary, ExportsExactlyTheSixEntryPoints) {
  const ::zorv::testing::ProgramResult nm =
      ::zorv::testing::RunProgram({"nm", "-D", "--defined-only", ZORV_PLUGIN_PATH});
  ASSERT_EQ(nm.status, 0) << nm.err;
  std::set<std::string> exported;
  std::istringstream lines(nm.out);
  for (std::string line; std::getline(lines, line);) {
    // "<address> <type> <name>"; only text and data symbols count.
    char type = 0;
    char name[900] = {};
    if (std::sscanf(line.c_str(), "%*s %c %899s", &type, name) == 2) exported.insert(name);
  }
  const std::set<std::string> expected = {
      "KelWSSysAdminInit",   "KelWSSysAdminSetSysAdminManager",
      "KelWSSysAdminRun",    "KelWSSysAdminPause",
      "KelWSSysAdminResume", "KelWSSysAdminFinalize",
  };
  EXPECT_EQ(exported, expected);
}

}  // namespace
}  // namespace ws::runtime::testing
