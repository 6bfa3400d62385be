// A test fixture that starts the plug-in the way the host does (Init, then
// a fake manager) and tears it down with Finalize, plus helpers to run one
// request against the fake runtime.
#pragma once

#include <gtest/gtest.h>

#include "service/EntryPoints.h"
#include "service/testing/FakeManager.h"
#include "service/testing/FakeRuntime.h"
#include "testing/Scoped.h"
#include "testing/TempDir.h"
#include "zorv/qor/Exception.h"

namespace ws::runtime::testing {

// An empty system root for the whole test process, so that nothing looks
// at the machine's own system paths; removed at exit.
class EmptySystemRoot {
 private:
  zorv::testing::TempDir dir_;
  zorv::testing::ScopedEnv root_{"ZORVSYSROOT", dir_.Path()};
};

// KelWSSysAdminInit as the host calls it. The authentication bridge loads
// the test library from ZORVSHAREDDIR (set by the build for these tests);
// where that fails, Init raises after the context was made, which is all
// these tests need.
inline void InitPlugin() {
  static EmptySystemRoot root;
  try {
    KelWSSysAdminInit();
  } catch (const zorv::qor::exception::Exception&) {
  }
}

class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    InitPlugin();
    KelWSSysAdminSetSysAdminManager(&manager_);
  }
  void TearDown() override { KelWSSysAdminFinalize(); }

  FakeManagerState& Manager() { return FakeStateOf(manager_); }

  // Runs request on conn through the run entry point.
  static void Run(FakeRequest& request, FakeConnection& conn) {
    KelWSSysAdminRun(&request, conn.Id());
  }

  ws::zorvws::SysAdminManager manager_;
};

}  // namespace ws::runtime::testing
