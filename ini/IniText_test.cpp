#include "ini/IniText.h"
#include <gtest/gtest.h>
TEST(IniText, Creates) { zorv::ini::IniTextPtr d(zorv::ini::CreateIniText()); ASSERT_TRUE(d); }
