/*
 * Checks the reader end to end with gtest: documents are applied to a small configuration file in
 * a temporary directory, and the text that Save writes is searched for expected parts. The fixture
 * writes kBase before each test, and table-driven tests that change the file write it again for
 * each case. Failure cases do not save, and they compare the file with the whole of kBase. The
 * last test compares XmlSizeFloor, taken before the changes are applied, with XmlSizeBound after
 * them.
 */
#include "webserver/XmlConfigReader.h"

#include <string>

#include <gtest/gtest.h>

#include "testing/TempDir.h"
#include "webserver/ServerConfigFile.h"
#include "zorv/qor/Exception.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::exception::Exception;
using zorv::qor::exception::SyntaxError;
using zorv::qor::exception::UnableToConvert;

// Host names and section names differ: "main" belongs to section Default, "secure" to DefaultSSL
// and "alpha" to A. The expected texts below depend on this item order and spacing, so a change
// here must be carried into them.
const char kBase[] =
    "[Default]\nEnabled = True\nPort = 80\n\n"
    "[Hosts]\nDefault = \"main\"\nDefaultSSL = \"secure\"\nA = \"alpha\"\n\n"
    "[DefaultSSL]\nEnabled = True\nPort = 443\nAddress = \"0.0.0.0\"\nSSLEnabled = True\n"
    "SSLCertificateFile = \"/s.cer\"\nSSLCertificateKeyFile = \"/s.key\"\n\n"
    "[A]\nEnabled = True\nPort = 81\nAddress = \"1.1.1.1\"\nSSLEnabled = False\n\n";

std::string Listen(const std::string& listens) {
  return "<WebServerConfig><GlobalDirectives><Ports>" + listens +
         "</Ports></GlobalDirectives></WebServerConfig>";
}

class XmlConfigReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { zorv::testing::WriteText(path_, kBase); }

  // Applies xml to the base file, saves, and returns the file's text.
  std::string Apply(const std::string& xml) {
    ServerConfigFile file(path_);
    ReadXmlConfig(file, xml.data(), xml.size());
    file.Save();
    return zorv::testing::ReadText(path_);
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  zorv::testing::TempDir dir_;
  std::string path_ = dir_.File("server.ini");
};

// Each case expects the section header, state and port as one run of text, so they are checked
// together. Where a Listen must have no effect, the expected text is that of kBase: enabled, port
// 80.
TEST_F(XmlConfigReaderTest, ListenElementsSetTheDefaultListener) {
  // In the claimed-port case the Listen puts 443 in the set and the host takes it out, so the set
  // is empty at the end tag and no listener change is recorded. In the next case the order is
  // reversed: erasing 444 finds nothing, and the later Listen adds it.
  struct Case {
    const char* reason;
    std::string xml;
    const char* defaultSection;  // expected [Default] items
  } cases[] = {
      {"disabled port", Listen("<Listen Enabled=\"false\">8080</Listen>"),
       "[Default]\nEnabled = False\nPort = 8080\n"},
      {"missing Enabled means enabled", Listen("<Listen>8081</Listen>"),
       "[Default]\nEnabled = True\nPort = 8081\n"},
      {"Enabled of any other text means enabled", Listen("<Listen Enabled=\"no\">8082</Listen>"),
       "[Default]\nEnabled = True\nPort = 8082\n"},
      {"smallest port wins", Listen("<Listen Enabled=\"false\">8080</Listen><Listen>90</Listen>"),
       "[Default]\nEnabled = True\nPort = 90\n"},
      {"a repeated port keeps its first state",
       Listen("<Listen Enabled=\"FALSE\">85</Listen><Listen>85</Listen>"),
       "[Default]\nEnabled = False\nPort = 85\n"},
      {"Listen outside GlobalDirectives is ignored",
       "<WebServerConfig><Ports><Listen Enabled=\"false\">8080</Listen></Ports></WebServerConfig>",
       "[Default]\nEnabled = True\nPort = 80\n"},
      {"a virtual host claims a port listed before it",
       "<WebServerConfig><GlobalDirectives><Listen>443</Listen></GlobalDirectives>"
       "<VirtualHost HostName=\"alpha\" HostIP=\"1.1.1.1\" HostPort=\"443\"/></WebServerConfig>",
       "[Default]\nEnabled = True\nPort = 80\n"},
      {"a host port does not remove a Listen that comes after it",
       "<WebServerConfig><VirtualHost HostName=\"alpha\" HostIP=\"1\" HostPort=\"444\"/>"
       "<GlobalDirectives><Listen "
       "Enabled=\"false\">444</Listen></GlobalDirectives></WebServerConfig>",
       "[Default]\nEnabled = False\nPort = 444\n"},
      {"no WebServerConfig end: the listener is untouched",
       "<Other><GlobalDirectives><Listen>1</Listen></GlobalDirectives></Other>",
       "[Default]\nEnabled = True\nPort = 80\n"},
      {"a leading '+' is accepted", Listen("<Listen>+8083</Listen>"),
       "[Default]\nEnabled = True\nPort = 8083\n"},
      {"port 0 and 65535: 0 wins", Listen("<Listen>65535</Listen><Listen>0</Listen>"),
       "[Default]\nEnabled = True\nPort = 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // gtest calls SetUp once per test; calling it again restores kBase, so no case sees the result
    // of the one before.
    SetUp();
    const std::string text = Apply(c.xml);
    EXPECT_TRUE(Has(text, c.defaultSection)) << text;
  }
}

// An existing section keeps its item order on update, as in A with Enabled first, while a new
// section is written with Address first. The expected parts follow that difference.
TEST_F(XmlConfigReaderTest, VirtualHostElements) {
  struct Case {
    const char* reason;
    std::string xml;
    // A case that expects kBase itself needs its text in one unbroken run, so a change to any
    // existing item fails it. For the removed host, "alpha" among the absent parts shows that its
    // entry in Hosts went along with section A.
    std::vector<std::string> present;
    std::vector<std::string> absent;
  } cases[] = {
      {"update by name, SSL off keeps the old certificate items",
       "<VirtualHost HostName=\"secure\" HostIP=\"2.2.2.2\" HostPort=\"8443\"><SSL "
       "Enabled=\"false\"/></VirtualHost>",
       {"[DefaultSSL]\nEnabled = True\nPort = 8443\nAddress = \"2.2.2.2\"\nSSLEnabled = False\n"
        "SSLCertificateFile = \"/s.cer\"\nSSLCertificateKeyFile = \"/s.key\"\n"},
       {}},
      {"SSL with paths",
       "<VirtualHost HostName=\"alpha\" HostIP=\"1\" HostPort=\"1\"><SSL Enabled=\"TRUE\">"
       "<Certificate Path=\"/a.cer\"/><CertificateKey Path=\"/a.key\"/></SSL></VirtualHost>",
       {"[A]\nEnabled = True\nPort = 1\nAddress = \"1\"\nSSLEnabled = True\nSSLCertificateFile = "
        "\"/a.cer\"\n"
        "SSLCertificateKeyFile = \"/a.key\"\n"},
       {}},
      {"certificates outside SSL are ignored; SSL without Enabled stays off",
       "<VirtualHost HostName=\"alpha\" HostIP=\"1\" HostPort=\"1\"><Certificate Path=\"/x\"/>"
       "<SSL><CertificateKey Path=\"/y\"/></SSL></VirtualHost>",
       {"[A]\nEnabled = True\nPort = 1\nAddress = \"1\"\nSSLEnabled = False\n\n"},
       {"/x", "/y"}},
      {"a posted host is always enabled, a missing HostIP is empty",
       "<VirtualHost HostName=\"alpha\" HostPort=\"82\" Enabled=\"false\"/>",
       {"[A]\nEnabled = True\nPort = 82\nAddress = \"\"\n"},
       {}},
      {"the default listener's name writes into section Default",
       "<VirtualHost HostName=\"main\" HostIP=\"9.9.9.9\" HostPort=\"99\"/>",
       {"[Default]\nEnabled = True\nPort = 99\nAddress = \"9.9.9.9\"\nSSLEnabled = False\n"},
       {}},
      {"Remove in any case removes an ordinary host",
       "<VirtualHost HostName=\"alpha\" Remove=\"tRUE\"/>",
       {"[Hosts]\nDefault = \"main\"\nDefaultSSL = \"secure\"\n\n"},
       {"[A]", "alpha"}},
      {"removing DefaultSSL only disables it",
       "<VirtualHost HostName=\"secure\" Remove=\"True\"/>",
       {"DefaultSSL = \"secure\"", "[DefaultSSL]\nEnabled = False\nPort = 443\n"},
       {}},
      {"removing the default listener does nothing",
       "<VirtualHost HostName=\"main\" Remove=\"True\"/>",
       {std::string(kBase)},
       {}},
      {"a new name gets a new section",
       "<VirtualHost HostName=\"new &amp; &lt;odd&gt;\" HostIP=\"3\" HostPort=\"3\"/>",
       {"A = \"alpha\"\n_", " = \"new & <odd>\"\n",
        "]\nAddress = \"3\"\nPort = 3\nEnabled = True\nSSLEnabled = False\n"},
       {}},
      {"a UTF-8 host name and address are stored byte for byte",
       "<VirtualHost HostName=\"caf\xC3\xA9\" HostIP=\"\xE2\x82\xAC\" HostPort=\"4\"/>",
       {" = \"caf\xC3\xA9\"\n", "]\nAddress = \"\xE2\x82\xAC\"\nPort = 4\n"},
       {}},
      {"element names are case-sensitive",
       "<virtualhost HostName=\"alpha\" Remove=\"True\"/>",
       {std::string(kBase)},
       {}},
      {"an empty document element changes nothing", "<WebServerConfig/>", {std::string(kBase)}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    SetUp();
    const std::string text = Apply(c.xml);
    for (const std::string& part : c.present)
      EXPECT_TRUE(Has(text, part)) << part << "\n--- in ---\n" << text;
    for (const std::string& part : c.absent)
      EXPECT_FALSE(Has(text, part)) << part << "\n--- in ---\n" << text;
  }
}

// A certificate path counts only inside the host's SSL element, also when
// SSL is switched on by the same element.
TEST_F(XmlConfigReaderTest, CertificatesBesideSslAreIgnoredWithSslOn) {
  // Both paths arrive while no SSL element is open and are dropped, although the SSL element after
  // them turns SSL on.
  const std::string text = Apply(
      "<VirtualHost HostName=\"secure\" HostIP=\"2.2.2.2\" HostPort=\"8443\">"
      "<Certificate Path=\"/x.cer\"/><CertificateKey Path=\"/x.key\"/><SSL Enabled=\"true\"/>"
      "</VirtualHost>");
  EXPECT_TRUE(Has(text, "Address = \"2.2.2.2\"\nSSLEnabled = True\n")) << text;
  EXPECT_FALSE(Has(text, "/x.")) << text;
}

// Renders the base file, posts the result back to that same file and renders it again. Equal texts
// show that the reader understands what RenderXml writes and that applying it changes nothing in
// the rendering.
TEST_F(XmlConfigReaderTest, RenderedDocumentRoundTrips) {
  std::string before;
  std::string xml;
  {
    ServerConfigFile file(path_);
    xml = file.RenderXml();
    before = xml;
  }
  Apply(xml);
  ServerConfigFile reread(path_);
  EXPECT_EQ(reread.RenderXml(), before);
}

// Changes read before an error do reach the in-memory file, such as alpha with port 5 in the
// truncated case; the text on disk stays equal to kBase because Save is not called.
TEST_F(XmlConfigReaderTest, FailuresRaiseAndLeaveTheFileAlone) {
  struct Case {
    const char* reason;
    std::string xml;
    bool syntax;  // SyntaxError (malformed XML) rather than a conversion error
  } cases[] = {
      {"empty document", "", true},
      {"truncated after a complete host",
       "<WebServerConfig><VirtualHost HostName=\"alpha\" HostPort=\"5\"/><Virt", true},
      {"mismatched tags", "<WebServerConfig><GlobalDirectives></WebServerConfig>", true},
      {"undefined entity", "<VirtualHost HostName=\"&bogus;\" HostPort=\"5\"/>", true},
      {"text before the root", "garbage", true},
      {"Listen port on its own line", Listen("<Listen>\n8080\n</Listen>"), false},
      {"Listen port with a blank", Listen("<Listen> 8080</Listen>"), false},
      {"Listen port out of range", Listen("<Listen>65536</Listen>"), false},
      {"Listen port not a number", Listen("<Listen>http</Listen>"), false},
      {"missing HostPort", "<VirtualHost HostName=\"alpha\" HostIP=\"1\"/>", false},
      {"HostPort with trailing text", "<VirtualHost HostName=\"alpha\" HostPort=\"80a\"/>", false},
      {"negative HostPort", "<VirtualHost HostName=\"alpha\" HostIP=\"1\" HostPort=\"-1\"/>",
       false},
      {"negative zero HostPort", "<VirtualHost HostName=\"alpha\" HostIP=\"1\" HostPort=\"-0\"/>",
       false},
      {"negative Listen port", Listen("<Listen>-80</Listen>"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ServerConfigFile file(path_);
    try {
      ReadXmlConfig(file, c.xml.data(), c.xml.size());
      ADD_FAILURE() << "no error";
    } catch (const SyntaxError&) {
      EXPECT_TRUE(c.syntax) << "SyntaxError where a conversion error was expected";
    } catch (const UnableToConvert&) {
      EXPECT_FALSE(c.syntax) << "conversion error where SyntaxError was expected";
    } catch (const Exception& e) {
      // The handler for the general Exception comes last, since handlers are tried in order and it
      // could otherwise take the two expected types as well.
      ADD_FAILURE() << "unexpected exception " << e.what();
    }
    EXPECT_EQ(zorv::testing::ReadText(path_), kBase);
  }
}

TEST_F(XmlConfigReaderTest, NoHostListFailsAHostElement) {
  // The document is well-formed and is read without error; the failure comes when the host is
  // applied to a file that has no Hosts section. Its type is the SyntaxError also raised for
  // malformed XML, so the message is compared to tell them apart.
  zorv::testing::WriteText(path_, "[Default]\nEnabled = True\nPort = 80\n");
  ServerConfigFile file(path_);
  const std::string xml = "<VirtualHost HostName=\"x\" HostPort=\"1\"/>";
  try {
    ReadXmlConfig(file, xml.data(), xml.size());
    ADD_FAILURE() << "no error";
  } catch (const SyntaxError& e) {
    EXPECT_STREQ(e.what(), "SyntaxError: No hosts defined in configuration file");
  }
}

// The floor a document is refused by before it is applied never exceeds
// what applying it leads to; for a host list that is not plain it is 0.
TEST_F(XmlConfigReaderTest, SizeFloorNeverExceedsTheResult) {
  // Every host posts port 7, a single digit, so differences in size come from name and address
  // alone.
  auto host = [](const std::string& name, const std::string& address) {
    return "<VirtualHost HostName=\"" + name + "\" HostIP=\"" + address + "\" HostPort=\"7\"/>";
  };
  auto remove = [](const std::string& name) {
    return "<VirtualHost HostName=\"" + name + "\" Remove=\"true\"/>";
  };
  // Character references are used for tab, line feed and carriage return because an XML parser
  // turns such characters into spaces when they stand literally in an attribute. Written this way,
  // they reach the trimming as themselves.
  const std::string ssl =
      "<VirtualHost HostName=\" s \" HostIP=\" &#9;x \" HostPort=\"7\"><SSL Enabled=\"true\">"
      "<Certificate Path=\" c&#10;\"/><CertificateKey Path=\"&#13; k\"/></SSL></VirtualHost>";
  // In the blanks case " n ", "n" and a tab before n trim to one key, so one element is counted,
  // the smallest. In the listener case secure ends as removed, so the floor includes main alone.
  const struct {
    const char* reason;
    std::string body;
    // False where the last change for every posted name is a removal; the floor then equals the
    // smallest document.
    bool hostsLeft;  // the floor counts a host
  } cases[] = {
      {"new hosts", host("n1", "a") + host("n2", "bb"), true},
      {"blanks around names and values",
       host(" n ", " a ") + host("n", "&#9;b&#10;") + host("&#9;n", "c"), true},
      {"added, then removed", host("n", "a") + remove("n"), false},
      {"removed under a name with blanks", host("n", "a") + remove(" n "), false},
      {"removed, then added", remove("alpha") + host("alpha", "a"), true},
      {"updated to a shorter value", host("n", "aaaaaaaa") + host("n", "a"), true},
      {"names equal but for case", host("n", "a") + host("N", "a"), true},
      {"the default listener's and DefaultSSL's names",
       host("main", "a") + host("secure", "b") + remove("secure"), true},
      {"certificate paths with blanks", ssl, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    zorv::testing::WriteText(path_, kBase);
    const std::string xml = "<WebServerConfig>" + c.body + "</WebServerConfig>";
    const XmlConfigChanges changes = ParseXmlConfig(xml.data(), xml.size());
    ASSERT_FALSE(changes.error);
    ServerConfigFile file(path_);
    const std::size_t floor = XmlSizeFloor(file, changes);
    ApplyXmlConfig(file, changes);
    EXPECT_EQ(floor > ServerConfigFile::SmallestXmlSize(), c.hostsLeft);
    // Too low a floor passes here; too high a one would let a caller refuse a document that fits.
    EXPECT_LE(floor, file.XmlSizeBound());
  }

  // The added section has an entry whose own name is Hosts, so the host list is not plain and the
  // posted host is left uncounted: the result is 0, not the smallest size plus one element.
  zorv::testing::WriteText(path_, std::string(kBase) + "[Hosts]\nHosts = \"list\"\n");
  // VirtualHost may itself be the root; the reader needs WebServerConfig for the default listener
  // only.
  const std::string xml = host("n", "a");
  ServerConfigFile file(path_);
  EXPECT_EQ(XmlSizeFloor(file, ParseXmlConfig(xml.data(), xml.size())), 0u)
      << "an entry named Hosts";
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
