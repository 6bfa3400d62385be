#include "service/Dispatcher.h"

#include <climits>
#include <clocale>
#include <optional>

#include <gtest/gtest.h>

#include "service/testing/ServiceFixture.h"

namespace ws::runtime::testing {
namespace {

using Dispatcher = ServiceFixture;

std::wstring Text(const FakeValue& v) { return std::get<std::wstring>(v); }
std::int32_t Integer(const FakeValue& v) { return std::get<std::int32_t>(v); }

struct IntegerRow {
  std::int32_t command;
  const char* operation;  // manager call, or null for none
  bool usesName;
  const wchar_t* output;  // extra output, or null
};

const IntegerRow kIntegerRows[] = {
    {2, "DeleteService", true, nullptr},
    {3, "PauseService", true, nullptr},
    {4, "PauseAllServices", false, nullptr},
    {5, "ResumeService", true, nullptr},
    {6, "ResumeAllServices", false, nullptr},
    {7, "ResetService", true, nullptr},
    {8, "ResetAllServices", false, nullptr},
    {9, nullptr, false, nullptr},
    {10, nullptr, false, nullptr},
    {11, "GetRoutingTemplateInfo", true, L"RoutingTemplateInfo"},
    {12, "GetVirtualHostInfo", true, L"VirtualHostInfo"},
    {13, "GetServiceStatus", true, L"Status"},
    {14, "GetServicePID", true, L"PID"},
};

TEST_F(Dispatcher, EveryIntegerCommandMakesItsOneManagerCall) {
  for (const IntegerRow& row : kIntegerRows) {
    SCOPED_TRACE(row.command);
    Manager().calls.clear();
    if (row.operation != nullptr)
      Manager().texts[row.operation][L"Motion Control"] = L"text of Motion Control";
    FakeConnection conn;
    FakeRequest request(L"AnyOtherName");
    request.inputs[L"Command"] = row.command;
    request.inputs[L"Command_Data"] = std::wstring(L"Motion Control");
    Run(request, conn);

    EXPECT_TRUE(conn.statusCalls.empty());
    EXPECT_TRUE(conn.headers.empty());
    EXPECT_TRUE(conn.body.empty());
    if (row.operation == nullptr) {
      EXPECT_TRUE(Manager().calls.empty());
    } else {
      ASSERT_EQ(Manager().calls.size(), 1u);
      const FakeManagerCall& call = Manager().calls[0];
      EXPECT_EQ(call.operation, row.operation);
      EXPECT_EQ(call.serviceName, row.usesName ? L"Motion Control" : L"");
      EXPECT_EQ(call.secondName, L"");
      EXPECT_EQ(call.statusOnEntry, 0);
      EXPECT_FALSE(call.attachmentsOnEntry);
    }
    const std::size_t outputs = row.output != nullptr ? 2u : 1u;
    ASSERT_EQ(request.outputs.size(), outputs);
    if (row.output != nullptr) {
      EXPECT_EQ(request.outputs[0].first, row.output);
      EXPECT_EQ(Text(request.outputs[0].second), L"text of Motion Control");
    }
    EXPECT_EQ(request.outputs.back().first, L"Result");
    EXPECT_EQ(Integer(request.outputs.back().second), 0);
  }
}

// A failure the manager reports is the reply: 404 and Result -2 for a name
// it does not know, 500 with its message and Result = its code otherwise.
// Codes 9 and 10 call nothing and still answer Result 0.
TEST_F(Dispatcher, ManagerFailuresAreTheReply) {
  constexpr std::int32_t kNotFound = ws::zorvws::kServiceNotFound;
  struct Failure {
    const char* why;
    std::int32_t code;
    const wchar_t* description;
  } failures[] = {
      {"unknown name", kNotFound, L"unknown service"},
      {"other failure", -5, L"registry locked"},
      {"generic failure", static_cast<std::int32_t>(0x80004005u), L"out of memory"},
      {"failure without a message", -7, L""},
  };
  for (const Failure& f : failures) {
    for (const IntegerRow& row : kIntegerRows) {
      SCOPED_TRACE(std::string(f.why) + ", command " + std::to_string(row.command));
      Manager().fail = true;
      Manager().failCode = f.code;
      Manager().failDescription = f.description;
      FakeConnection conn;
      FakeRequest request(L"x");
      request.inputs[L"Command"] = row.command;
      request.inputs[L"Command_Data"] = std::wstring(L"Motion Control");
      Run(request, conn);
      if (row.operation == nullptr) {
        EXPECT_TRUE(conn.statusCalls.empty());
        EXPECT_FALSE(conn.HasHeader("Reason-Phrase"));
        EXPECT_EQ(Integer(request.Output(L"Result")), 0);
        continue;
      }
      if (f.code == kNotFound && row.usesName) {
        EXPECT_EQ(conn.statusCalls, std::vector<std::int32_t>{404});
        EXPECT_EQ(conn.Header("Reason-Phrase"), "Service not found: Motion Control");
        EXPECT_EQ(Integer(request.Output(L"Result")), -2);
      } else {
        // A command on every service has no name to report.
        EXPECT_EQ(conn.statusCalls, std::vector<std::int32_t>{500});
        EXPECT_EQ(conn.Header("Reason-Phrase"),
                  *f.description != L'\0' ? zorv::qor::NarrowString(f.description).CStr()
                                          : "Service manager error " + std::to_string(f.code));
        EXPECT_EQ(Integer(request.Output(L"Result")), f.code);
      }
      // Only "Result" is written: no text of a failed call.
      ASSERT_EQ(request.outputs.size(), 1u);
      EXPECT_TRUE(conn.body.empty());
    }
  }
}

// The name in the 404 text is outside input: it cannot break the header
// and is bounded like every other error text.
TEST_F(Dispatcher, UnknownServiceNamesAreReportedSafely) {
  struct Case {
    const char* why;
    std::wstring name;
    std::string reason;
  } cases[] = {
      {"plain name", L"NoSuchService", "Service not found: NoSuchService"},
      {"empty name", L"", "Service not found: "},
      {"line ends and controls", L"A\r\nSet-Cookie: x\t\x7f",
       "Service not found: A??Set-Cookie: x??"},
      {"outside the C locale", L"caf\u00e9", "Service not found: caf?"},
      {"long name", std::wstring(5000, L'n'), "Service not found: " + std::string(511 - 19, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeConnection conn;
    FakeRequest request(L"x");
    request.inputs[L"Command"] = 13;
    request.inputs[L"Command_Data"] = c.name;
    Run(request, conn);
    EXPECT_EQ(conn.statusCalls, std::vector<std::int32_t>{404});
    EXPECT_EQ(conn.Header("Reason-Phrase"), c.reason);
    EXPECT_FALSE(request.HasOutput(L"Status"));
    EXPECT_EQ(Integer(request.Output(L"Result")), -2);
  }
}

TEST_F(Dispatcher, CommandsOutsideTheTableAnswer400AndResultMinusOne) {
  const std::optional<std::int32_t> commands[] = {1, 15, -1, 0, INT_MIN, INT_MAX, std::nullopt};
  for (const auto& command : commands) {
    SCOPED_TRACE(command ? std::to_string(*command) : "no Command input");
    FakeConnection conn;
    FakeRequest request(L"NoSuchMethod");
    if (command) request.inputs[L"Command"] = *command;
    request.inputs[L"Command_Data"] = std::wstring(L"DataLogger");
    Run(request, conn);
    EXPECT_EQ(conn.statusCalls, std::vector<std::int32_t>{400});
    EXPECT_FALSE(conn.HasHeader("Reason-Phrase"));
    EXPECT_TRUE(Manager().calls.empty());
    EXPECT_EQ(request.inputsRead, (std::vector<std::wstring>{L"Command", L"Command_Data"}));
    ASSERT_EQ(request.outputs.size(), 1u);
    EXPECT_EQ(Integer(request.Output(L"Result")), -1);
  }
}

TEST_F(Dispatcher, MethodNamesMatchWithoutRegardToCase) {
  struct Case {
    const wchar_t* name;
    bool selectsServerTime;
  } cases[] = {
      {L"GetServerTime", true},
      {L"GETSERVERTIME", true},
      {L"getservertime", true},
      {L"gEtSeRvErTiMe", true},
      {L"GetServerTimeX", false},
      {L"GetServerTim", false},
      {L"", false},
      {L"GetServer Time", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.name)));
    FakeConnection conn;
    FakeRequest request(c.name);
    Run(request, conn);
    EXPECT_EQ(request.HasOutput(L"ServerTime"), c.selectsServerTime);
    EXPECT_EQ(request.HasOutput(L"Result"), !c.selectsServerTime);
  }
}

TEST(MethodNameMatches, ComparesLengthAndUpperCasedCharacters) {
  struct Case {
    const wchar_t* name;
    const wchar_t* command;
    bool expected;
  } cases[] = {
      {L"getwsapikey", L"GetWSAPIKey", true},
      {L"GetWSAPIKe", L"GetWSAPIKey", false},
      {L"GetWSAPIKeys", L"GetWSAPIKey", false},
      {L"", L"", true},
      {L"a", L"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.name)));
    EXPECT_EQ(ws::runtime::sysAdmin::MethodNameMatches(zorv::qor::WideString(c.name), c.command),
              c.expected);
  }
  // The comparison runs on the whole length, so an embedded zero does not end
  // the name early.
  const wchar_t withZero[] = {L'G', L'e', L't', L'S', L'e', L'r',  L'v', L'e',
                              L'r', L'T', L'i', L'm', L'e', L'\0', L'x'};
  EXPECT_FALSE(ws::runtime::sysAdmin::MethodNameMatches(zorv::qor::WideString(withZero, 15u),
                                                        L"GetServerTime"));
}

TEST_F(Dispatcher, GetAllUserServicesWritesTheServicesTextAsXml) {
  struct Case {
    std::wstring services;
    std::string body;
    const char* why;
  } cases[] = {
      {L"<Services>\n<Service Name=\"A\" Status=\"Running\"/>\n</Services>\n",
       "<Services>\n<Service Name=\"A\" Status=\"Running\"/>\n</Services>\n", "plain text"},
      {L"", "", "empty text"},
      {L"caf\u00e9 \u20ac!", "caf? ?!", "characters outside the C locale become '?'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Manager().servicesText = c.services;
    FakeConnection conn;
    FakeRequest request(L"getallUserServices");
    Run(request, conn);
    EXPECT_EQ(conn.mimeType, std::optional<std::string>("text/xml"));
    EXPECT_EQ(conn.body, c.body);
    EXPECT_TRUE(conn.statusCalls.empty());
    EXPECT_EQ(Manager().lastType, conn.Id());
    EXPECT_TRUE(request.outputs.empty());
  }
}

TEST_F(Dispatcher, GetAllUserServicesReportsAManagerFailure) {
  struct Case {
    std::int32_t code;
    const wchar_t* description;
    std::string reason;
  } cases[] = {
      {-1, L"cannot read the services registry", "cannot read the services registry"},
      // The list names no service, so "not found" is a failure like others.
      {ws::zorvws::kServiceNotFound, L"", "Service manager error -2147024894"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    Manager().fail = true;
    Manager().failCode = c.code;
    Manager().failDescription = c.description;
    Manager().servicesText = L"<Services>\n</Services>\n";
    FakeConnection conn;
    FakeRequest request(L"GetAllUserServices");
    Run(request, conn);
    EXPECT_EQ(conn.statusCalls, std::vector<std::int32_t>{500});
    EXPECT_EQ(conn.Header("Reason-Phrase"), c.reason);
    EXPECT_FALSE(conn.mimeType.has_value());
    EXPECT_EQ(conn.body, "");
    ASSERT_EQ(request.outputs.size(), 1u);
    EXPECT_EQ(Integer(request.Output(L"Result")), c.code);
  }
}

// Without a manager, every command that needs one answers 503 and touches
// nothing else; the others behave as usual.
class DispatcherWithoutManager : public ::testing::Test {
 protected:
  void SetUp() override { InitPlugin(); }
  void TearDown() override { KelWSSysAdminFinalize(); }
};

TEST_F(DispatcherWithoutManager, ManagerCommandsAnswer503) {
  struct Case {
    const wchar_t* method;
    std::optional<std::int32_t> command;
  } cases[] = {
      {L"GetAllUserServices", std::nullopt},
      {L"GetWSAPIKey", std::nullopt},
      {L"SetWSAPIKey", std::nullopt},
      {L"x", 2},
      {L"x", 4},
      {L"x", 8},
      {L"x", 11},
      {L"x", 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::wstring(c.method)) +
                 (c.command ? " " + std::to_string(*c.command) : ""));
    FakeConnection conn;
    conn.requestVariables["_d"] = "QUJD";
    conn.userName = "admin";
    conn.userSecret = "secret";
    FakeRequest request(c.method);
    if (c.command) request.inputs[L"Command"] = *c.command;
    KelWSSysAdminRun(&request, conn.Id());
    EXPECT_EQ(conn.statusCalls, std::vector<std::int32_t>{503});
    EXPECT_EQ(conn.Header("Reason-Phrase"), "Service manager not available");
    EXPECT_TRUE(conn.body.empty());
    EXPECT_FALSE(conn.mimeType.has_value());
    EXPECT_TRUE(request.outputs.empty());
    EXPECT_FALSE(conn.Called("GetAuthDetails"));
    EXPECT_FALSE(conn.Called("ReadRequestVariable"));
  }
}

TEST_F(DispatcherWithoutManager, CommandsWithoutManagerUseStillWork) {
  struct Case {
    std::int32_t command;
    std::int32_t result;
    std::vector<std::int32_t> statuses;
  } cases[] = {{9, 0, {}}, {10, 0, {}}, {15, -1, {400}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    FakeConnection conn;
    FakeRequest request(L"x");
    request.inputs[L"Command"] = c.command;
    KelWSSysAdminRun(&request, conn.Id());
    EXPECT_EQ(conn.statusCalls, c.statuses);
    EXPECT_EQ(Integer(request.Output(L"Result")), c.result);
  }
  FakeConnection conn;
  FakeRequest request(L"GetServerTime");
  KelWSSysAdminRun(&request, conn.Id());
  EXPECT_TRUE(request.HasOutput(L"ServerTime"));
}

}  // namespace
}  // namespace ws::runtime::testing
