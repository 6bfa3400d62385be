/*
 * Runs SystemRootPrefix, SystemPath and three of the named paths under several values of
 * ZORVSYSROOT. Each value must give the same prefix in all of them.
 */
#include "zorv/qor/osdep/SystemRoot.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "testing/Scoped.h"

namespace zorv::qor::osdep {
namespace {

TEST(SystemRoot, PrefixesOnlyWithAnAbsoluteRoot) {
  struct Case {
    const char* why;
    // std::nullopt stands for an unset variable, as distinct from one set to an empty text.
    std::optional<std::string> root;
    std::string prefix;
  } cases[] = {
      {"unset", std::nullopt, ""},
      {"empty", std::string(""), ""},
      {"relative", std::string("tmp/root"), ""},
      {"absolute", std::string("/tmp/root"), "/tmp/root"},
      {"trailing separators dropped", std::string("/tmp/root//"), "/tmp/root"},
      {"the real root is no prefix", std::string("/"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::ScopedEnv env("ZORVSYSROOT", c.root);
    EXPECT_EQ(SystemRootPrefix(), c.prefix);
    // With an empty prefix this expects the path back unchanged.
    EXPECT_EQ(SystemPath("/etc/pellar/x"), c.prefix + "/etc/pellar/x");
    EXPECT_EQ(LumenIniPath(), c.prefix + "/etc/pellar/lumen.ini");
    EXPECT_EQ(SharedTempDir(), c.prefix + "/var/tmp/pellar/shared");
    EXPECT_EQ(RealTimeFlagPath(), c.prefix + "/sys/kernel/realtime");
  }
}

}  // namespace
}  // namespace zorv::qor::osdep
