/*
 * Checks how a virtual host turns into XML text and into INI items, and how the escaping helpers
 * on the XML side treat single bytes and UTF-8 text. Expected texts are spelled out byte for byte,
 * so a changed attribute order or line break fails here. The size functions are compared with the
 * length of the text really rendered, which keeps prediction and output in step. The INI tests
 * write a host into a loaded document, save it and read the file back, starting from the same
 * small file.
 */
#include "webserver/VirtualHost.h"

#include <gtest/gtest.h>

#include "testing/TempDir.h"
#include "webserver/ServerConfigFile.h"
#include "zorv/qor/XmlEscape.h"

namespace ws::runtime::sysAdmin {

using zorv::qor::EscapedXmlAttributeSize;
using zorv::qor::EscapeXmlAttribute;
using zorv::qor::IsXmlText;
namespace {

TEST(VirtualHostRender, ElementTexts) {
  struct Case {
    const char* reason;
    VirtualHost host;
    const char* xml;
  } cases[] = {
      {"disabled host renders nothing", VirtualHost("a", false, 80, "1.2.3.4"), ""},
      {"disabled SSL host renders nothing", VirtualHost("a", false, 443, "x", "c", "k"), ""},
      {"no SSL: SSL element closes at once", VirtualHost("web", true, 8080, "10.0.0.1"),
       "<VirtualHost HostIP=\"10.0.0.1\" HostPort=\"8080\" HostName=\"web\">\n"
       "<SSL Enabled=\"false\">\n</SSL>\n</VirtualHost>\n"},
      {"SSL host lists both paths",
       VirtualHost("secure", true, 443, "0.0.0.0", "/c/s.cer", "/c/s.key"),
       "<VirtualHost HostIP=\"0.0.0.0\" HostPort=\"443\" HostName=\"secure\">\n"
       "<SSL Enabled=\"true\">\n<Certificate Path=\"/c/s.cer\"/>\n<CertificateKey "
       "Path=\"/c/s.key\"/>\n"
       "</SSL>\n</VirtualHost>\n"},
      {"port 0 and empty texts", VirtualHost("", true, 0, ""),
       "<VirtualHost HostIP=\"\" HostPort=\"0\" HostName=\"\">\n<SSL "
       "Enabled=\"false\">\n</SSL>\n</VirtualHost>\n"},
      {"port 65535", VirtualHost("h", true, 65535, "a"),
       "<VirtualHost HostIP=\"a\" HostPort=\"65535\" HostName=\"h\">\n<SSL "
       "Enabled=\"false\">\n</SSL>\n"
       "</VirtualHost>\n"},
      {"special characters become entities in every attribute",
       VirtualHost("a&b\"c", true, 1, "<x>", "it's", "k&\"<>'"),
       "<VirtualHost HostIP=\"&lt;x&gt;\" HostPort=\"1\" HostName=\"a&amp;b&quot;c\">\n"
       "<SSL Enabled=\"true\">\n<Certificate Path=\"it&apos;s\"/>\n"
       "<CertificateKey Path=\"k&amp;&quot;&lt;&gt;&apos;\"/>\n</SSL>\n</VirtualHost>\n"},
      {"tab, line feed and carriage return become references; other bytes pass",
       VirtualHost("h\xc3\xa9\t\n\r;=", true, 2, "\x01", "\t", "\r\n"),
       "<VirtualHost HostIP=\"\x01\" HostPort=\"2\" HostName=\"h\xc3\xa9&#9;&#10;&#13;;=\">\n<SSL "
       "Enabled=\"true\">\n"
       "<Certificate Path=\"&#9;\"/>\n<CertificateKey "
       "Path=\"&#13;&#10;\"/>\n</SSL>\n</VirtualHost>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(c.host.RenderXml(), c.xml);
    EXPECT_EQ(c.host.RenderedSize(), std::string(c.xml).size());
    // RenderedSizeIfEnabled is checked against a twin that differs only in being enabled. The twin
    // needs the constructor that fits: the four-argument form leaves SSL off, the six-argument
    // form turns it on, so passing empty paths to the longer one would add an SSL block the
    // original lacks.
    VirtualHost enabled =
        c.host.IsSslEnabled()
            ? VirtualHost(c.host.HostName(), true, c.host.Port(), c.host.Address(),
                          c.host.CertificatePath(), c.host.CertificateKeyPath())
            : VirtualHost(c.host.HostName(), true, c.host.Port(), c.host.Address());
    EXPECT_EQ(c.host.RenderedSizeIfEnabled(), enabled.RenderXml().size());
  }
}

TEST(XmlEscape, SpecialCharactersAndLineBreaksChange) {
  EXPECT_EQ(EscapeXmlAttribute(""), "");
  EXPECT_EQ(EscapeXmlAttribute("&&"), "&amp;&amp;");
  // Input is plain text, not markup: the ampersand of an existing entity is escaped again, so
  // escaping twice changes the text twice.
  EXPECT_EQ(EscapeXmlAttribute("&amp;"), "&amp;amp;");
  EXPECT_EQ(EscapeXmlAttribute("a\tb\nc\rd"), "a&#9;b&#10;c&#13;d");
  std::string all;
  // Starts at 1, so NUL stays out. Of the 255 bytes left, the 8 special ones are skipped and 247
  // must pass unchanged, control characters and bytes above 0x7F among them.
  for (int c = 1; c < 256; ++c) {
    if (std::string("&<>\"'\t\n\r").find(static_cast<char>(c)) == std::string::npos)
      all += static_cast<char>(c);
  }
  EXPECT_EQ(EscapeXmlAttribute(all), all);
  const std::string mixed = all + "&<>\"'\t\n\r";
  // The 8 special characters add 39 bytes to the 247 plain ones, 286 in all: 5 for the ampersand,
  // 4 for each angle bracket, 6 for each quote, 4 for the tab and 5 for each line break.
  EXPECT_EQ(EscapedXmlAttributeSize(mixed), EscapeXmlAttribute(mixed).size());
}

TEST(XmlEscape, XmlText) {
  const struct {
    const char* reason;
    // A std::string, since one row holds a NUL: a plain character pointer would end that text
    // after its first letter and test something else.
    std::string text;
    bool xml;
  } cases[] = {
      {"empty", "", true},
      {"ASCII with tab, line feed, carriage return", "a b\t\n\r~\x7f", true},
      {"two-, three- and four-byte forms", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"last characters before the gaps", "\xed\x9f\xbf\xef\xbf\xbd\xf4\x8f\xbf\xbf", true},
      {"other control character", "a\x01", false},
      {"escape", "\x1b[0m", false},
      {"NUL inside", std::string("a\0b", 3), false},
      {"stray continuation byte", "\x80", false},
      {"Latin-1 byte", "caf\xe9", false},
      {"overlong two-byte form", "\xc0\xaf", false},
      {"overlong three-byte form", "\xe0\x80\xaf", false},
      {"surrogate", "\xed\xa0\x80", false},
      {"U+FFFE", "\xef\xbf\xbe", false},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false},
      {"truncated sequence", "\xe2\x82", false},
      {"bad continuation", "\xe2\x28\xa1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(IsXmlText(c.text), c.xml);
  }
}

TEST(VirtualHostBuilder, StartValuesAndBuild) {
  const VirtualHost plain = VirtualHost::Builder("only-name").Build();
  EXPECT_EQ(plain.HostName(), "only-name");
  EXPECT_TRUE(plain.IsEnabled());
  EXPECT_EQ(plain.Port(), 0);
  EXPECT_EQ(plain.Address(), "");
  EXPECT_FALSE(plain.IsSslEnabled());

  // One builder serves both builds below. Build leaves it usable, and the paths set here survive
  // in it even though the first host drops them: they come back as soon as SSL is switched on.
  VirtualHost::Builder builder("h");
  builder.SetPort(8443).SetAddress("10.1.1.1").SetCertificatePath("c").SetCertificateKeyPath("k");
  const VirtualHost noSsl = builder.Build();
  EXPECT_FALSE(noSsl.IsSslEnabled());
  EXPECT_EQ(noSsl.CertificatePath(), "") << "paths are dropped while SSL is off";
  EXPECT_EQ(noSsl.CertificateKeyPath(), "");

  builder.SetSslEnabled(true).SetPort(443).SetAddress("a2");
  const VirtualHost ssl = builder.Build();
  EXPECT_TRUE(ssl.IsEnabled());
  EXPECT_TRUE(ssl.IsSslEnabled());
  EXPECT_EQ(ssl.Port(), 443);
  EXPECT_EQ(ssl.Address(), "a2");
  EXPECT_EQ(ssl.CertificatePath(), "c");
  EXPECT_EQ(ssl.CertificateKeyPath(), "k");
}

class VirtualHostWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    zorv::testing::WriteText(
        path_,
        "[Default]\nEnabled = True\nPort = 80\n\n[Hosts]\nDefault = \"Default\"\nS1 = \"old\"\n\n"
        "[S1]\nEnabled = True\nPort = 443\nAddress = \"1.1.1.1\"\nSSLEnabled = True\n"
        "SSLCertificateFile = \"/old.cer\"\nSSLCertificateKeyFile = \"/old.key\"\n");
  }
  // Must stay above path_, whose initialiser calls it; members are built in declaration order.
  zorv::testing::TempDir dir_;
  std::string path_ = dir_.File("server.ini");
};

TEST_F(VirtualHostWrite, SslOffKeepsCertificateItems) {
  {
    ServerConfigFile file(path_);
    VirtualHost("new \"name\"", false, 8081, "2.2.2.2").WriteTo(file.Document(), "S1");
    file.Save();
  }
  // Items present in [S1] are changed where they stand, so Enabled still comes first; the
  // certificate items keep their old values because SSL is off. Quotes in the name are stored with
  // a backslash, and saving ends the last section with an empty line.
  EXPECT_EQ(zorv::testing::ReadText(path_),
            "[Default]\nEnabled = True\nPort = 80\n\n[Hosts]\nDefault = \"Default\"\nS1 = \"new "
            "\\\"name\\\"\"\n\n"
            "[S1]\nEnabled = False\nPort = 8081\nAddress = \"2.2.2.2\"\nSSLEnabled = False\n"
            "SSLCertificateFile = \"/old.cer\"\nSSLCertificateKeyFile = \"/old.key\"\n\n");
}

TEST_F(VirtualHostWrite, NewSectionGetsEveryItemInOrder) {
  {
    ServerConfigFile file(path_);
    VirtualHost("fresh", true, 9, "::1", "/n.cer", "/n.key").WriteTo(file.Document(), "S2");
    file.Save();
  }
  const std::string text = zorv::testing::ReadText(path_);
  EXPECT_NE(text.find("S2 = \"fresh\"\n\n[S1]"), std::string::npos) << text;
  // A new section starts with Address and Port, unlike the order in [S1], as it has no items to
  // update in place.
  EXPECT_NE(text.find("[S2]\nAddress = \"::1\"\nPort = 9\nEnabled = True\nSSLEnabled = True\n"
                      "SSLCertificateFile = \"/n.cer\"\nSSLCertificateKeyFile = \"/n.key\"\n\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
