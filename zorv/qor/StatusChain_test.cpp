#include "zorv/qor/StatusChain.h"

#include <gtest/gtest.h>

namespace zorv::qor {
namespace {

// The sanitizer build's leak checker proves that everything attached is
// released exactly once.

TEST(StatusChainTest, FreshChainIsNotFailed) {
  StatusChain chain;
  EXPECT_EQ(chain.code, 0);
  EXPECT_FALSE(chain.Failed());
  EXPECT_EQ(chain.description, nullptr);
  EXPECT_EQ(chain.entries, nullptr);
  StatusChain generic(static_cast<std::int32_t>(0x80004005u));
  EXPECT_TRUE(generic.Failed());
  generic.Clear();
  EXPECT_FALSE(generic.Failed());
}

TEST(StatusChainTest, ClearReleasesWhatTheHostAttached) {
  StatusChain chain;
  chain.code = -1;
  chain.SetDescription(WideString(L"service not found"));
  chain.AddEntry(-7, WideString(L"first"));
  chain.AddEntry(-8, WideString(L"second"));
  EXPECT_TRUE(chain.Failed());
  ASSERT_NE(chain.entries, nullptr);
  ASSERT_EQ(chain.entries->Size(), 2u);
  EXPECT_EQ((*chain.entries)[1].code, -8);
  EXPECT_TRUE(*(*chain.entries)[0].description == WideString(L"first"));
  chain.Clear();
  EXPECT_FALSE(chain.Failed());
  EXPECT_EQ(chain.description, nullptr);
  EXPECT_EQ(chain.entries, nullptr);
  chain.Clear();  // releasing twice is harmless
}

TEST(StatusChainTest, DestructionReleasesAttachments) {
  StatusChain chain(-1);
  chain.SetDescription(WideString(L"a"));
  chain.SetDescription(WideString(L"replaces a"));
  chain.AddEntry(0, WideString());
  // An entry without description, as a host may leave it.
  chain.entries->PushBack(StatusEntry{-2, nullptr});
}

TEST(StatusChainTest, ReleaseDescriptionKeepsCode) {
  StatusChain chain;
  chain.SetDescription(WideString(L"x"));
  chain.code = -1;
  chain.ReleaseDescription();
  EXPECT_EQ(chain.description, nullptr);
  EXPECT_EQ(chain.code, -1);
}

}  // namespace
}  // namespace zorv::qor
