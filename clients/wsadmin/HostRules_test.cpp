/*
 * Checks the host rules from three sides: the case file shared with the other clients, the exact
 * length limits, and whole posts against a small current configuration. The shared cases are read
 * with ParseJson and sent by Problem to the function for their field, and only acceptance or
 * refusal is compared. The post cases go through CheckPosted, where a refusal has to arrive as
 * ConfigError.
 */
#include "clients/wsadmin/HostRules.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "clients/wsadmin/Json.h"

namespace wsadmin {
namespace {

// A field name without a rule here fails the test, so a new kind of case in the shared file cannot
// go by unnoticed.
std::string Problem(const std::string& field, const JsonNode& value) {
  if (field == "address") return HostAddressProblem(value.text);
  if (field == "name") return HostNameProblem(value.text);
  if (field == "port") return PortProblem(std::stoll(value.text));
  if (field == "certificate") return HostPathProblem("certificate path", value.text);
  if (field == "key") return HostPathProblem("key path", value.text);
  ADD_FAILURE() << "unknown field " << field;
  return "";
}

// The cases every client shares: one file, so the console and the modules
// cannot drift from wsadmin.
TEST(HostRules, SharedCases) {
  std::ifstream in(HOST_RULES_CASES);
  ASSERT_TRUE(in) << HOST_RULES_CASES;
  std::stringstream text;
  text << in.rdbuf();
  const JsonNode doc = ParseJson(text.str());
  const JsonNode* cases = doc.Find("cases");
  ASSERT_NE(cases, nullptr);
  // Without a lower bound, an emptied or truncated case file would pass, as the loop would have
  // little or nothing to check.
  ASSERT_GT(cases->items.size(), 20u);
  for (const JsonNode& c : cases->items) {
    const std::string field = c.TextOr("field", "");
    const JsonNode* value = c.Find("value");
    ASSERT_NE(value, nullptr);
    SCOPED_TRACE(field + " \"" + value->text + "\": " + c.TextOr("why", ""));
    // ParseJson keeps literals as their words, so the boolean is compared as text.
    const bool valid = c.Find("valid")->text == "true";
    const std::string problem = Problem(field, *value);
    EXPECT_EQ(problem.empty(), valid) << problem;
  }
}

TEST(HostRules, LengthBounds) {
  const std::string label(63, 'a');
  // Three labels of 63, three dots and 61 more make 189 + 3 + 61 = 253. The last label stays below
  // 63 in both cases, so only the total length can decide.
  EXPECT_EQ(HostAddressProblem(label + "." + label + "." + label + "." + std::string(61, 'b')), "")
      << "253 bytes";
  EXPECT_NE(HostAddressProblem(label + "." + label + "." + label + "." + std::string(62, 'b')), "")
      << "254 bytes";
  EXPECT_NE(HostAddressProblem(std::string(64, 'a')), "") << "a 64-byte label";
  EXPECT_EQ(HostNameProblem(std::string(255, 'n')), "");
  EXPECT_NE(HostNameProblem(std::string(256, 'n')), "");
  // The leading slash counts: 1 + 4094 is exactly the limit of 4095.
  EXPECT_EQ(HostPathProblem("key path", "/" + std::string(4094, 'k')), "");
  EXPECT_NE(HostPathProblem("key path", "/" + std::string(4095, 'k')), "");
}

// Gives an entry without SSL that CheckHost accepts for a valid name and port, so each case below
// can fail only for what it changes.
VirtualHostEntry Host(const std::string& name, std::uint32_t port) {
  VirtualHostEntry h;
  h.name = name;
  h.address = "0.0.0.0";
  h.port = port;
  return h;
}

TEST(HostRules, PostedDocumentsAreJudgedLikeEdits) {
  ConfigDocument current;
  // Ports 80, 443 and 8443 are now taken; the cases below collide with these or avoid them.
  current.listener = Listener{true, 80};
  current.hosts = {Host("a", 443), Host("b", 8443)};
  struct Case {
    const char* why;
    ConfigDocument posted;
    bool ok;
  };
  ConfigDocument secondOn443;
  secondOn443.hosts = {Host("c", 443)};
  ConfigDocument replaceA;
  replaceA.hosts = {Host("a", 444)};
  ConfigDocument takeFreedPort;
  // Port 0 would fail PortProblem, so this case also shows that removals are skipped before
  // CheckHost.
  VirtualHostEntry removeA = Host("a", 0);
  removeA.remove = true;
  takeFreedPort.hosts = {removeA, Host("c", 443)};
  ConfigDocument onListener;
  onListener.hosts = {Host("c", 80)};
  ConfigDocument listenerOnHost;
  listenerOnHost.listener = Listener{true, 8443};
  ConfigDocument sslWithoutCert;
  VirtualHostEntry ssl = Host("c", 9443);
  ssl.ssl = true;
  // The list holds a copy, so the paths set on ssl below do not reach this case.
  sslWithoutCert.hosts = {ssl};
  ConfigDocument relativeCert;
  ssl.certificate = "server.crt";
  // The key is absolute, which leaves the relative certificate path as the only thing to refuse.
  ssl.key = "/k";
  relativeCert.hosts = {ssl};
  ConfigDocument badAddress;
  badAddress.hosts = {Host("c", 9000)};
  badAddress.hosts[0].address = "999.1.1.1";
  for (const Case& c : {Case{"a second host on 443", secondOn443, false},
                        Case{"a host keeps its own port when replaced", replaceA, true},
                        Case{"a port freed by a removal in the same post", takeFreedPort, true},
                        Case{"a host on the listener's port", onListener, false},
                        Case{"the listener on a host's port", listenerOnHost, false},
                        Case{"SSL without certificate", sslWithoutCert, false},
                        Case{"a relative certificate path", relativeCert, false},
                        Case{"an address that is no address", badAddress, false}}) {
    SCOPED_TRACE(c.why);
    if (c.ok) {
      EXPECT_NO_THROW(CheckPosted(current, c.posted));
    } else {
      EXPECT_THROW(CheckPosted(current, c.posted), ConfigError);
    }
  }
}

}  // namespace
}  // namespace wsadmin
