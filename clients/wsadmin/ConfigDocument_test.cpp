/*
 * Exercises the configuration document code on text alone: parsing, rendering, the checks on
 * edits, and the delta between two documents. Most tests start from one sample with two hosts and
 * a listener on port 80. The edit functions return a new document, so a test can hold the state
 * before and after side by side. The delta test follows the full path: edit, render the delta,
 * parse it, apply it to the old document and compare with the edited one.
 */
#include "clients/wsadmin/ConfigDocument.h"

#include <gtest/gtest.h>

namespace wsadmin {
namespace {

// The layout the controller sends.
const char kControllerDocument[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<WebServerConfig>\n<GlobalDirectives>\n<Ports>\n"
    "<Listen Enabled=\"true\">80</Listen>\n</Ports>\n</GlobalDirectives>\n"
    "<VirtualHost HostIP=\"0.0.0.0\" HostPort=\"443\" HostName=\"controller-ssl\">\n"
    "<SSL Enabled=\"true\">\n<Certificate Path=\"/c/server.cer\"/>\n"
    "<CertificateKey Path=\"/c/server.key\"/>\n</SSL>\n</VirtualHost>\n"
    "<VirtualHost HostIP=\"127.0.0.1\" HostPort=\"8081\" HostName=\"maintenance\">\n"
    "<SSL Enabled=\"false\">\n</SSL>\n</VirtualHost>\n</WebServerConfig>\n";

// Parses the text anew at each call, so no test sees another's edits.
ConfigDocument Controller() { return ParseConfig(kControllerDocument); }

TEST(ConfigDocument, ReadsTheControllersDocument) {
  const ConfigDocument d = Controller();
  // An ASSERT and not an EXPECT, because the next lines dereference the listener; the host count
  // below guards the indexing in the same way.
  ASSERT_TRUE(d.listener);
  EXPECT_EQ(d.listener->port, 80u);
  EXPECT_TRUE(d.listener->enabled);
  ASSERT_EQ(d.hosts.size(), 2u);
  EXPECT_EQ(d.hosts[0].name, "controller-ssl");
  EXPECT_TRUE(d.hosts[0].ssl);
  EXPECT_EQ(d.hosts[0].certificate, "/c/server.cer");
  EXPECT_EQ(d.hosts[0].key, "/c/server.key");
  EXPECT_EQ(d.hosts[1].address, "127.0.0.1");
  EXPECT_EQ(d.hosts[1].port, 8081u);
  EXPECT_FALSE(d.hosts[1].ssl);
  // What is rendered reads back as the same document.
  const ConfigDocument again = ParseConfig(RenderConfig(d));
  EXPECT_EQ(again.hosts, d.hosts);
  EXPECT_EQ(again.listener, d.listener);
}

TEST(ConfigDocument, ListenerIsTheSmallestPortNoHostClaims) {
  // Host a claims 81, so of 81 and 90 only 90 is left for the listener, although 81 is smaller.
  // The first Listen has no Enabled attribute, and the upper-case "FALSE" of the second must still
  // read as false.
  const ConfigDocument d = ParseConfig(
      "<WebServerConfig><GlobalDirectives><Ports><Listen>81</Listen>"
      "<Listen Enabled=\"FALSE\">90</Listen></Ports></GlobalDirectives>"
      "<VirtualHost HostName=\"a\" HostIP=\"0.0.0.0\" HostPort=\"81\"/></WebServerConfig>");
  ASSERT_TRUE(d.listener);
  EXPECT_EQ(d.listener->port, 90u);
  EXPECT_FALSE(d.listener->enabled);
  // Listen outside GlobalDirectives does not count; certificate paths
  // without SSL enabled are dropped.
  const ConfigDocument e = ParseConfig(
      "<WebServerConfig><Listen>70</Listen><VirtualHost HostName=\"b\" HostIP=\"1.2.3.4\" "
      "HostPort=\"82\"><SSL Enabled=\"false\"><Certificate Path=\"/x\"/></SSL></VirtualHost>"
      "</WebServerConfig>");
  // No host claims port 70, so it is the place of the Listen element alone that keeps it from
  // being the listener.
  EXPECT_FALSE(e.listener);
  ASSERT_EQ(e.hosts.size(), 1u);
  EXPECT_TRUE(e.hosts[0].certificate.empty());
}

TEST(ConfigDocument, UnreadableDocumentsAreRefused) {
  // In order: an unclosed root, text that is no XML, a host without a name, ports just outside 0
  // to 65535 on either side, and a listener port that is no number.
  for (const char* bad :
       {"<WebServerConfig>", "not xml",
        "<WebServerConfig><VirtualHost HostIP=\"0.0.0.0\" HostPort=\"1\"/></WebServerConfig>",
        "<WebServerConfig><VirtualHost HostName=\"a\" HostPort=\"65536\"/></WebServerConfig>",
        "<WebServerConfig><VirtualHost HostName=\"a\" HostPort=\"-1\"/></WebServerConfig>",
        "<WebServerConfig><GlobalDirectives><Listen>x</Listen></GlobalDirectives></"
        "WebServerConfig>"}) {
    EXPECT_THROW(ParseConfig(bad), ConfigError) << bad;
  }
  EXPECT_THROW(ParseConfig(std::string(kMaxConfigText + 1, ' ')), ConfigError);
}

HostEdit Port(std::int64_t p) {
  HostEdit e;
  e.port = p;
  return e;
}

TEST(ConfigDocument, HostEditsAreChecked) {
  const ConfigDocument d = Controller();
  // The three prepared edits use port 9000, which neither a host nor the listener has, so a
  // refusal can't come from a port clash.
  HostEdit sslWithoutKey = Port(9000);
  sslWithoutKey.ssl = true;
  sslWithoutKey.certificate = "/c/a.cer";
  HostEdit pathWithoutSsl = Port(9000);
  pathWithoutSsl.key = "/c/a.key";
  HostEdit quoteInAddress = Port(9000);
  quoteInAddress.address = "1.2.3.4\"";
  // Each row breaks one rule and is otherwise acceptable, so that a rule no longer enforced shows
  // up as its own failing row. The text in what is printed with that failure.
  const struct {
    const char* what;
    std::string name;
    HostEdit edit;
  } refusals[] = {
      {"existing name", "maintenance", Port(9000)},
      {"port of another host", "new", Port(8081)},
      {"port of the listener", "new", Port(80)},
      {"port 0", "new", Port(0)},
      {"port 65536", "new", Port(65536)},
      {"no port", "new", HostEdit()},
      {"SSL without a key", "new", sslWithoutKey},
      {"a path without SSL", "new", pathWithoutSsl},
      {"a quote in the address", "new", quoteInAddress},
      {"an empty name", "", Port(9000)},
      {"a '<' in the name", "a<b", Port(9000)},
  };
  for (const auto& r : refusals) {
    EXPECT_THROW(AddHost(d, r.name, r.edit), ConfigError) << r.what;
  }
  EXPECT_THROW(SetHost(d, "absent", Port(9000)), ConfigError);
  // Port 443 belongs to controller-ssl. The clash check has to leave out the host being edited, or
  // the last case of this test, which sets maintenance to the 8081 it already has, would be
  // refused.
  EXPECT_THROW(SetHost(d, "maintenance", Port(443)), ConfigError);
  EXPECT_THROW(RemoveHost(d, "absent"), ConfigError);
  EXPECT_THROW(SetListener(d, 443, std::nullopt), ConfigError);
  EXPECT_THROW(SetListener(d, 0, std::nullopt), ConfigError);
  // A host keeps its own port.
  EXPECT_NO_THROW(SetHost(d, "maintenance", Port(8081)));
}

TEST(ConfigDocument, TheDeltaTurnsBeforeIntoAfter) {
  const ConfigDocument before = Controller();
  HostEdit ssl = Port(8443);
  ssl.ssl = true;
  ssl.certificate = "/c/shop.cer";
  ssl.key = "/c/shop.key";
  // Each edit works on the result of the one before it, while before stays as the controller sent
  // it. In the end shop is on 8443, maintenance on 8082, controller-ssl is gone and the listener
  // is 8080, disabled.
  ConfigDocument after = AddHost(before, "shop", ssl);
  after = SetHost(after, "maintenance", Port(8082));
  after = RemoveHost(after, "controller-ssl");
  after = SetListener(after, 8080, false);

  // The delta goes through text and back, so this also shows that removals and SSL paths survive
  // rendering and parsing.
  const ConfigDocument posted = ParseConfig(RenderDelta(before, after));
  const ConfigDocument result = ApplyPosted(before, posted);
  EXPECT_EQ(result.listener, after.listener);
  // Two hosts, one added, one removed: two again.
  ASSERT_EQ(result.hosts.size(), 2u);
  // An empty diff stands for equality here, and a failure prints what differs.
  const ConfigChanges none = DiffConfig(result, after);
  EXPECT_TRUE(none.Empty()) << DescribeChanges(none);

  const ConfigChanges changes = DiffConfig(before, after);
  EXPECT_EQ(DescribeChanges(changes),
            "added host shop (0.0.0.0:8443, SSL)\n"
            "changed host maintenance: port 8081 -> 8082\n"
            "removed host controller-ssl\n"
            "listener: 80 enabled -> 8080 disabled\n");
  EXPECT_EQ(DescribeChanges(DiffConfig(before, before)), "no changes\n");
}

TEST(ConfigDocument, UnchangedHostsAreNotPosted) {
  const ConfigDocument before = Controller();
  const ConfigDocument posted = ParseConfig(RenderDelta(before, RemoveHost(before, "maintenance")));
  // The listener did not change either, so the delta leaves it out as well.
  EXPECT_FALSE(posted.listener);
  ASSERT_EQ(posted.hosts.size(), 1u);
  // A removal has to be posted as an entry marked remove. Merely leaving the host out would mean
  // that it is unchanged.
  EXPECT_TRUE(posted.hosts[0].remove);
  EXPECT_EQ(posted.hosts[0].name, "maintenance");
}

}  // namespace
}  // namespace wsadmin
