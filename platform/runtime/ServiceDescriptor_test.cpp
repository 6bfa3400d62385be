#include "platform/runtime/ServiceDescriptor.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

TEST(ServiceDescriptor, TypesAndDefaults) {
  ServiceDescriptor d = ServiceDescriptor::Parse(
      "# comment\n\n[Inputs]\n  Command = int32 \r\nName = text\n[Outputs]\nResult=int32\n");
  EXPECT_EQ(d.InputType("Command"), ValueType::Int32);
  EXPECT_EQ(d.InputType("Name"), ValueType::Text);
  EXPECT_EQ(d.InputType("command"), ValueType::Text) << "names are exact";
  EXPECT_EQ(d.InputType("Result"), ValueType::Text) << "sections are separate";
  EXPECT_EQ(d.OutputType("Result"), ValueType::Int32);
  EXPECT_EQ(d.OutputType("Other"), ValueType::Text);
}

TEST(ServiceDescriptor, BadTextNamesTheLine) {
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"Command = int32\n", "line 1"},         {"[Inputs]\n[Extra]\n", "line 2"},
      {"[Inputs]\nCommand int32\n", "line 2"}, {"[Inputs]\n = int32\n", "line 2"},
      {"[Inputs]\nA = int64\n", "line 2"},     {"[Inputs]\nA = int32\n\nA = text\n", "line 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ServiceDescriptor::Parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const PlatformError& e) {
      EXPECT_NE(std::string(e.what()).find(c.line), std::string::npos) << e.what();
    }
  }
}

TEST(ServiceDescriptor, PathBesideThePlugin) {
  EXPECT_EQ(ServiceDescriptor::PathFor("/b/lib/libws_sysadmin.so"),
            "/b/lib/libws_sysadmin.service");
  EXPECT_EQ(ServiceDescriptor::PathFor("/b/lib/libx.so.1"), "/b/lib/libx.so.1.service");
  EXPECT_EQ(ServiceDescriptor::PathFor("/b/.so"), "/b/.so.service");
  EXPECT_THROW(ServiceDescriptor::Load("/nonexistent/x.service"), PlatformError);
}

}  // namespace
}  // namespace ws::platform::runtime
