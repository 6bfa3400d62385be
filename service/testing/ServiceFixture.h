// A test fixture that starts the plug-in the way the host does (Init, then
// a fake manager) and tears it down with Finalize, plus helpers to run one
// request against the fake runtime.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/EntryPoints.h"
#include "service/testing/FakeManager.h"
#include "service/testing/FakeRuntime.h"

namespace ws::runtime::testing {

class ServiceFixture : public ::testing::Test {
protected:
  void SetUp() override {
    KelWSSysAdminInit();
    KelWSSysAdminSetSysAdminManager(&manager_);
  }
  void TearDown() override { KelWSSysAdminFinalize(); }

  FakeManagerState& Manager() { return FakeStateOf(manager_); }

  // Runs request on conn through the run entry point.
  static void Run(FakeRequest& request, FakeConnection& conn) { KelWSSysAdminRun(&request, conn.Id()); }

  ws::zorvws::SysAdminManager manager_;
};

}  // namespace ws::runtime::testing
