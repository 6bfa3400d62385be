/*
 * Exercises loading, lookup, editing, rendering and saving with real INI files in a temporary
 * directory. The fixture's Load writes a text to one fixed path, a ServerConfigFile is opened on
 * it, and the XML, the error text or the saved file is compared with literal expectations. Tables
 * of cases carry a reason that SCOPED_TRACE prints on failure. The host index is compared with a
 * plain scan of the list through hundreds of edits, and rendering into a buffer is checked with
 * guard bytes.
 */
#include "webserver/ServerConfigFile.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ini/IniText.h"
#include "testing/TempDir.h"
#include "zorv/qor/Exception.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::exception::FileReadFailed;
using zorv::qor::exception::SyntaxError;

// Separate from the renderer's own constants, so that a change to the fixed text of the output
// makes the comparisons fail.
const char kHeader[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<WebServerConfig>\n<GlobalDirectives>\n<Ports>\n";
const char kFooter[] = "</WebServerConfig>\n";

// Gives the document up to the first host. A complete expectation is this text, the host elements
// in name order, and kFooter.
std::string Listen(bool enabled, int port) {
  return std::string(kHeader) + "<Listen Enabled=\"" + (enabled ? "true" : "false") + "\">" +
         std::to_string(port) + "</Listen>\n</Ports>\n</GlobalDirectives>\n";
}

// Has no [Hosts] section, so this text alone loads but raises the error about missing hosts on the
// first lookup or rendering.
const char kDefault[] = "[Default]\nEnabled = True\nPort = 80\n";
// Ends inside section A, so a case can append further items to it, as the one with a stray
// SSLCertificateFile does.
const char kHostA[] = "[A]\nEnabled = True\nPort = 81\nAddress = \"1.1.1.1\"\nSSLEnabled = False\n";

class ServerConfigFileTest : public ::testing::Test {
 protected:
  // Returns the path so that the call can stand in the constructor's argument. A second call
  // overwrites the same file, while an object loaded earlier keeps its own document.
  std::string Load(const std::string& text) {
    zorv::testing::WriteText(path_, text);
    return path_;
  }
  // Has to be declared before path_, whose initialiser uses it, because members are initialised in
  // the order of their declaration.
  zorv::testing::TempDir dir_;
  std::string path_ = dir_.File("ZorvSystemWebServer.ini");
};

// Several texts lack more than the item named in the reason, such as a host with nothing but a
// Port. Rendering stops at the first failed check, so the cases also pin down the order of the
// checks.
TEST_F(ServerConfigFileTest, BrokenFilesGiveTheirSyntaxErrors) {
  struct Case {
    const char* reason;
    std::string text;
    // The text of what(), in which the kind of error and a colon stand before the message.
    const char* what;
  } cases[] = {
      {"no Default port", "[Default]\nEnabled = True\n[Hosts]\nDefault = \"Default\"\n",
       "SyntaxError: Could not get port for default host section"},
      {"default port above 65535",
       "[Default]\nEnabled = True\nPort = 65536\n[Hosts]\nDefault = \"Default\"\n",
       "SyntaxError: Invalid port specified for default host"},
      {"default port not a number",
       "[Default]\nEnabled = True\nPort = eighty\n[Hosts]\nDefault = \"Default\"\n",
       "SyntaxError: Invalid port specified for default host"},
      {"no Default Enabled", "[Default]\nPort = 80\n[Hosts]\nDefault = \"Default\"\n",
       "SyntaxError: Could not read enabled setting for default host"},
      {"Default Enabled not a flag",
       "[Default]\nEnabled = 1\nPort = 80\n[Hosts]\nDefault = \"Default\"\n",
       "SyntaxError: Could not read enabled setting for default host"},
      {"no Hosts section", kDefault, "SyntaxError: No hosts defined in configuration file"},
      {"empty Hosts section", std::string(kDefault) + "[Hosts]\n",
       "SyntaxError: No hosts defined in configuration file"},
      {"host Enabled missing", std::string(kDefault) + "[Hosts]\nA = \"a\"\n[A]\nPort = 1\n",
       "SyntaxError: Could not read enabled setting for host section A"},
      {"host Enabled malformed", std::string(kDefault) + "[Hosts]\nA = \"a\"\n[A]\nEnabled = yes\n",
       "SyntaxError: Could not read enabled setting for host section A"},
      {"host Port missing", std::string(kDefault) + "[Hosts]\nA = \"a\"\n[A]\nEnabled = True\n",
       "SyntaxError: Could not read port for host section A"},
      {"host Port too large",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\n[A]\nEnabled = True\nPort = 70000\n",
       "SyntaxError: Invalid port for host section A"},
      {"host Port one above the largest",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\n[A]\nEnabled = True\nPort = 65536\n",
       "SyntaxError: Invalid port for host section A"},
      {"host Port negative",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\n[A]\nEnabled = True\nPort = -1\n",
       "SyntaxError: Invalid port for host section A"},
      {"host Address missing",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\n[A]\nEnabled = True\nPort = 1\n",
       "SyntaxError: Could not read address for host section A"},
      {"host SSLEnabled missing",
       std::string(kDefault) +
           "[Hosts]\nA = \"a\"\n[A]\nEnabled = True\nPort = 1\nAddress = \"x\"\n",
       "SyntaxError: Could not read SSL enabled setting for host section A"},
      {"SSL without certificate",
       std::string(kDefault) +
           "[Hosts]\nA = \"a\"\n[A]\nEnabled = True\nPort = 1\nAddress = \"x\"\nSSLEnabled = True\n"
           "SSLCertificateKeyFile = \"k\"\n",
       "SyntaxError: Could not read SSL certificate file path for host section A"},
      {"SSL without key",
       std::string(kDefault) +
           "[Hosts]\nA = \"a\"\n[A]\nEnabled = True\nPort = 1\nAddress = \"x\"\nSSLEnabled = True\n"
           "SSLCertificateFile = \"c\"\n",
       "SyntaxError: Could not read SSL keyfile path for host section A"},
      {"a disabled host is still checked",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\n[A]\nEnabled = False\n",
       "SyntaxError: Could not read port for host section A"},
      {"lower-case default entry is a host, and section Default has no Address",
       std::string(kDefault) + "[Hosts]\ndefault = \"d\"\n",
       "SyntaxError: Could not read address for host section default"},
      {"host section missing entirely", std::string(kDefault) + "[Hosts]\nGone = \"g\"\n",
       "SyntaxError: Could not read enabled setting for host section Gone"},
      {"a later bad host fails the whole rendering",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\nB = \"b\"\n" + kHostA + "[B]\nEnabled = True\n",
       "SyntaxError: Could not read port for host section B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Broken settings must not disturb loading, as they are checked only on rendering; an
    // exception here would escape the try block and fail the test.
    ServerConfigFile file(Load(c.text));
    try {
      file.RenderXml();
      // Without this line a rendering that succeeds would let the case pass.
      ADD_FAILURE() << "rendered without error";
    } catch (const SyntaxError& e) {
      EXPECT_STREQ(e.what(), c.what);
    }
  }
}

// The sorting case shows the rule: beta, Alpha and alp come out as alp, Alpha, beta, because the
// first three letters tie without regard to case and the shorter name goes first. A plain bytewise
// sort would put Alpha at the top.
TEST_F(ServerConfigFileTest, RendersListenerAndHostsInNameOrder) {
  struct Case {
    const char* reason;
    std::string text;
    // In the case of Same and SAME only port 81 is expected: the entry with port 99 comes later in
    // the list and is hidden.
    std::string xml;
  } cases[] = {
      {"only the Default entry", std::string(kDefault) + "[Hosts]\nDefault = \"Default\"\n",
       Listen(true, 80) + kFooter},
      {"disabled listener, port 0",
       "[Default]\nEnabled = false\nPort = 0\n[Hosts]\nDefault = \"x\"\n",
       Listen(false, 0) + kFooter},
      {"all hosts disabled",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\n[A]\nEnabled = False\nPort = 1\n"
                               "Address = \"x\"\nSSLEnabled = False\n",
       Listen(true, 80) + kFooter},
      {"hosts sorted case-insensitively, shorter prefix first",
       std::string(kDefault) +
           "[Hosts]\nS1 = \"beta\"\nS2 = \"Alpha\"\nS3 = \"alp\"\n"
           "[S1]\nEnabled = True\nPort = 2\nAddress = \"b\"\nSSLEnabled = False\n"
           "[S2]\nEnabled = True\nPort = 1\nAddress = \"a\"\nSSLEnabled = True\nSSLCertificateFile "
           "= \"c\"\n"
           "SSLCertificateKeyFile = \"k\"\n"
           "[S3]\nEnabled = True\nPort = 3\nAddress = \"p\"\nSSLEnabled = False\n",
       Listen(true, 80) +
           "<VirtualHost HostIP=\"p\" HostPort=\"3\" HostName=\"alp\">\n<SSL "
           "Enabled=\"false\">\n</SSL>\n</VirtualHost>\n"
           "<VirtualHost HostIP=\"a\" HostPort=\"1\" HostName=\"Alpha\">\n<SSL Enabled=\"true\">\n"
           "<Certificate Path=\"c\"/>\n<CertificateKey Path=\"k\"/>\n</SSL>\n</VirtualHost>\n"
           "<VirtualHost HostIP=\"b\" HostPort=\"2\" HostName=\"beta\">\n<SSL "
           "Enabled=\"false\">\n</SSL>\n</VirtualHost>\n" +
           kFooter},
      {"names differing only in case: the first entry wins",
       std::string(kDefault) + "[Hosts]\nA = \"Same\"\nB = \"SAME\"\n" + kHostA +
           "[B]\nEnabled = True\nPort = 99\nAddress = \"2\"\nSSLEnabled = False\n",
       Listen(true, 80) +
           "<VirtualHost HostIP=\"1.1.1.1\" HostPort=\"81\" HostName=\"Same\">\n<SSL "
           "Enabled=\"false\">\n</SSL>\n"
           "</VirtualHost>\n" +
           kFooter},
      {"the last letter compares without case too",
       std::string(kDefault) + "[Hosts]\nA = \"zz\"\nB = \"ZZ\"\n" + kHostA +
           "[B]\nEnabled = True\nPort = 99\nAddress = \"2\"\nSSLEnabled = False\n",
       Listen(true, 80) +
           "<VirtualHost HostIP=\"1.1.1.1\" HostPort=\"81\" HostName=\"zz\">\n<SSL "
           "Enabled=\"false\">\n</SSL>\n"
           "</VirtualHost>\n" +
           kFooter},
      {"SSL off with stray certificate items renders without them",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\n" + kHostA + "SSLCertificateFile = \"c\"\n",
       Listen(true, 80) +
           "<VirtualHost HostIP=\"1.1.1.1\" HostPort=\"81\" HostName=\"a\">\n<SSL "
           "Enabled=\"false\">\n</SSL>\n"
           "</VirtualHost>\n" +
           kFooter},
      {"non-ASCII bytes render unchanged",
       std::string(kDefault) + "[Hosts]\nA = \"caf\xC3\xA9\"\n[A]\nEnabled = True\nPort = "
                               "81\nAddress = \"\xE2\x82\xAC\"\n"
                               "SSLEnabled = False\n",
       Listen(true, 80) +
           "<VirtualHost HostIP=\"\xE2\x82\xAC\" HostPort=\"81\" HostName=\"caf\xC3\xA9\">\n<SSL "
           "Enabled=\"false\">\n"
           "</SSL>\n</VirtualHost>\n" +
           kFooter},
      {"stored escapes decode, then XML-escape",
       std::string(kDefault) +
           "[Hosts]\nA = \"a&\\\"b\"\n[A]\nEnabled = True\nPort = 81\nAddress = \"<x>\"\n"
           "SSLEnabled = False\n",
       Listen(true, 80) +
           "<VirtualHost HostIP=\"&lt;x&gt;\" HostPort=\"81\" HostName=\"a&amp;&quot;b\">\n<SSL "
           "Enabled=\"false\">\n"
           "</SSL>\n</VirtualHost>\n" +
           kFooter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ServerConfigFile file(Load(c.text));
    // Compares the whole document, so a surplus host, a wrong order or a missing line feed fails
    // as well.
    EXPECT_EQ(file.RenderXml(), c.xml);
  }
}

TEST_F(ServerConfigFileTest, MissingFileFailsToLoad) {
  EXPECT_THROW(ServerConfigFile(dir_.File("missing.ini")), FileReadFailed);
  // With the slash at its end the path names the directory, which exists but cannot be read as a
  // file.
  EXPECT_THROW(ServerConfigFile(dir_.Path() + "/"), FileReadFailed);
}

TEST_F(ServerConfigFileTest, FindHostSectionMatchesBytewise) {
  ServerConfigFile file(
      Load(std::string(kDefault) + "[Hosts]\nDefault = \"Default\"\nA = \"Host\"\n" + kHostA));
  // The argument is the host name, the value of the entry, and the answer is the entry's own name.
  EXPECT_EQ(file.FindHostSection("Host"), "A");
  // Lookups respect letter case, unlike rendering, which treats "Host" and "host" as one name.
  EXPECT_EQ(file.FindHostSection("host"), "");
  EXPECT_EQ(file.FindHostSection("Default"), "Default");
  // The empty answer means that no entry has this value; it is not the name of a section.
  EXPECT_EQ(file.FindHostSection(""), "");
}

// The first [Hosts] entry with exactly this value, found by reading the list
// from the start.
std::string ScanHostList(zorv::ini::IniText* doc, const std::string& hostName) {
  // Asks the engine directly and not through the index, which makes the result a reference for
  // FindHostSection.
  const int n = zorv::ini::CountItems(doc, "Hosts");
  for (int i = 1; i <= n; ++i) {
    const char* entry = nullptr;
    // No entry in these lists is called "?", so a failed read shows up as a mismatch and cannot
    // pass for a name that was not found.
    if (zorv::ini::ItemNameAt(doc, "Hosts", static_cast<std::uint32_t>(i), &entry) != 1) return "?";
    const std::string section = entry;
    const char* value = nullptr;
    if (zorv::ini::GetText(doc, "Hosts", section.c_str(), &value) <= 0) return "?";
    if (hostName == value) return section;
  }
  return "";
}

// The host index answers like a scan of the list after every addition and
// removal, with host names listed twice and entry names equal but for case.
TEST_F(ServerConfigFileTest, HostLookupFollowsAdditionsAndRemovals) {
  // The first list allows the index to be patched in place after each edit. In the second, Y and y
  // are equal but for case, so while both are listed the index is dropped and rebuilt after each
  // change.
  const struct {
    const char* reason;
    const char* hosts;
  } files[] = {
      {"one host name in two entries",
       "Default = \"main\"\nX1 = \"dup\"\nX2 = \"dup\"\nX3 = \"a\"\n"},
      {"entry names equal but for case",
       "Default = \"main\"\nY = \"dup\"\ny = \"b\"\nX3 = \"dup\"\n"},
  };
  // The pairs that differ in case check that lookups stay bytewise. "main" belongs to entry
  // Default, which RemoveHost leaves in place, so the list never runs empty and the lookups do not
  // raise.
  const char* names[] = {"dup", "a", "A", "b", "main", "fresh", "Fresh"};
  for (const auto& f : files) {
    SCOPED_TRACE(f.reason);
    ServerConfigFile file(Load(std::string(kDefault) + "[Hosts]\n" + f.hosts));
    // Fetched once, before the first lookup. Fetching it again at each step would drop the index,
    // and the test would then see only fresh ones and never a patched one.
    zorv::ini::IniText* doc = file.Document();
    // A fixed start value makes each run take the same steps.
    unsigned state = 7;
    for (int step = 0; step < 300; ++step) {
      SCOPED_TRACE(step);
      // A linear congruential generator, whose unsigned overflow wraps by definition. The name and
      // the action come from higher bits, since the lowest bits of such a generator repeat after
      // short periods. The first value is 3429651764: shifted by 8 it leaves 1 modulo 7, the name
      // "a", and shifted by 20 it leaves 0 modulo 3, so step 0 removes "a".
      state = state * 1103515245u + 12345u;
      const std::string name = names[(state >> 8) % 7];
      if ((state >> 20) % 3 == 0) {
        file.RemoveHost(name);
      } else {
        // The step number serves as the port, so repeated updates of a host write different
        // values.
        file.AddOrUpdateHost(name, VirtualHost(name, true, static_cast<std::uint16_t>(step), "x"));
      }
      // Probes all the names and not just the one edited, so damage to another name's entry shows
      // at the step that caused it.
      for (const char* probe : names)
        ASSERT_EQ(file.FindHostSection(probe), ScanHostList(doc, probe)) << probe;
    }
  }
}

// Rendering refuses text that an XML document cannot carry where it would be
// rendered; the size bound equals the rendered size plus what is not shown.
TEST_F(ServerConfigFileTest, RenderingChecksTextAndMeasures) {
  // Entry Default is skipped on rendering, so section A, which each case appends, is the only host
  // that counts.
  const std::string head = std::string(kDefault) + "[Hosts]\nDefault = \"Default\"\nA = \"a\"\n";
  const struct {
    const char* reason;
    // A doubled backslash reaches the file as an escape that the INI engine decodes, while \xff
    // and \xc3\xa9 are written as raw bytes.
    const char* hostA;  // section A
    bool renders;
  } cases[] = {
      {"escaped control character in the address",
       "[A]\nEnabled = True\nPort = 1\nAddress = \"x\\x01\"\nSSLEnabled = False\n", false},
      {"Latin-1 byte in the address",
       "[A]\nEnabled = True\nPort = 1\nAddress = \"caf\\xe9\"\nSSLEnabled = False\n", false},
      {"invalid UTF-8 in a certificate path",
       "[A]\nEnabled = True\nPort = 1\nAddress = \"x\"\nSSLEnabled = True\nSSLCertificateFile = "
       "\"\xff\"\n"
       "SSLCertificateKeyFile = \"k\"\n",
       false},
      {"a disabled host is not rendered",
       "[A]\nEnabled = False\nPort = 1\nAddress = \"\\x01\"\nSSLEnabled = False\n", true},
      {"paths of a host without SSL are not rendered",
       "[A]\nEnabled = True\nPort = 1\nAddress = \"x\"\nSSLEnabled = False\nSSLCertificateFile = "
       "\"\\x02\"\n",
       true},
      {"tab, line feed, carriage return and UTF-8 render",
       "[A]\nEnabled = True\nPort = 1\nAddress = \"\\t\\n\\x0d\xc3\xa9\"\nSSLEnabled = False\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ServerConfigFile file(Load(head + c.hostA));
    if (!c.renders) {
      try {
        file.RenderXml();
        ADD_FAILURE() << "rendered";
      } catch (const SyntaxError& error) {
        EXPECT_STREQ(error.what(), "SyntaxError: Host section A holds text that XML cannot carry");
      }
      // The bound runs the same checks as rendering, so it has to refuse the same documents.
      EXPECT_THROW(file.XmlSizeBound(), SyntaxError);
      continue;
    }
    // No host is hidden here and none was written into Default, so both extra terms are 0 and the
    // bound is the exact size.
    EXPECT_EQ(file.XmlSizeBound(), file.RenderXml().size());
  }

  // The second [Hosts] header continues the list begun in head. B = "A" then is a later entry of
  // the name "a", which hides it from the XML.
  ServerConfigFile file(Load(head + kHostA +
                             "[Hosts]\nB = \"A\"\n[B]\nEnabled = True\nPort = 2\nAddress = \"yy\"\n"
                             "SSLEnabled = False\n"));
  // Built from the same values as section B, so its size is that of the element left out.
  const std::size_t shadowed = VirtualHost("A", true, 2, "yy").RenderedSize();
  EXPECT_EQ(file.XmlSizeBound(), file.RenderXml().size() + shadowed)
      << "a host hidden by an earlier name counts";
  const std::size_t before = file.XmlSizeBound();
  const VirtualHost intoDefault("Default", true, 80, "zzz");  // the listener keeps its port
  // The name leads to entry Default, so the host lands in the section that rendering uses just for
  // the listener. The XML stays the same size while the bound grows by the host.
  file.AddOrUpdateHost("Default", intoDefault);
  EXPECT_EQ(file.XmlSizeBound(), before + intoDefault.RenderedSize())
      << "a host written into Default counts";
}

// Only the host a name shows (its first entry) must carry XML text; the
// check runs in entry order among the other checks.
TEST_F(ServerConfigFileTest, TextCheckAppliesToTheHostShownOnly) {
  // The items other than the address are valid, so in texts made only of these sections nothing
  // but the text check can fail. "\\x01" arrives in the file as an escape for a control character.
  auto host = [](const char* section, const char* enabled, const char* address) {
    return std::string("[") + section + "]\nEnabled = " + enabled + "\nPort = 1\nAddress = \"" +
           address + "\"\nSSLEnabled = False\n";
  };
  // In the third text, A shows the name "a" and B is hidden, so its bad text is tolerated. C then
  // brings a new name with bad text and raises before D is read. The fourth and fifth texts vary
  // the entries after B so that they are hidden too.
  const struct {
    const char* reason;
    std::string text;
    const char* what;  // nullptr: renders
  } cases[] = {
      {"a later entry of the name is not shown",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\nB = \"A\"\n" + host("A", "True", "x") +
           host("B", "True", "\\x01"),
       nullptr},
      {"a disabled first entry hides the later one",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\nB = \"A\"\n" + host("A", "False", "\\x01") +
           host("B", "True", "\\x01"),
       nullptr},
      {"after a hidden entry, a new name is checked again",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\nB = \"A\"\nC = \"c\"\nD = \"C\"\n" +
           host("A", "True", "x") + host("B", "True", "\\x01") + host("C", "True", "\\x02") +
           host("D", "True", "y"),
       "SyntaxError: Host section C holds text that XML cannot carry"},
      {"after a hidden entry, a third entry of a name stays hidden",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\nB = \"A\"\nC = \"a\"\n" +
           host("A", "True", "x") + host("B", "True", "\\x01") + host("C", "True", "\\x02"),
       nullptr},
      {"after a hidden entry, a later name's own hidden entry stays hidden",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\nB = \"A\"\nC = \"c\"\nD = \"C\"\n" +
           host("A", "True", "x") + host("B", "True", "\\x01") + host("C", "True", "y") +
           host("D", "True", "\\x02"),
       nullptr},
      {"the text error of an earlier entry comes before a later entry's error",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\nB = \"b\"\n" + host("A", "True", "\\x01") +
           "[B]\nEnabled = True\n",
       "SyntaxError: Host section A holds text that XML cannot carry"},
      {"an earlier entry's error comes before a later entry's text error",
       std::string(kDefault) + "[Hosts]\nA = \"a\"\nB = \"b\"\n[A]\nEnabled = True\n" +
           host("B", "True", "\\x01"),
       "SyntaxError: Could not read port for host section A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    ServerConfigFile file(Load(c.text));
    // Stays empty when the rendering succeeds, which is what a case without an expected message
    // compares with.
    std::string error;
    try {
      file.RenderXml();
    } catch (const SyntaxError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.what == nullptr ? "" : c.what);
  }
}

// Rendering into a caller's buffer writes exactly the document, and only
// when it fits; a failing document leaves the buffer as it was.
TEST_F(ServerConfigFileTest, RenderingIntoABufferWritesNothingElse) {
  // B is hidden behind A, C is disabled, and D has an empty address and port 0. A holds characters
  // that grow when escaped, so a size taken from the raw texts would come out too small.
  const std::string hosts =
      "[Hosts]\nA = \"a&<b>\"\nB = \"A&<B>\"\nC = \"c\"\nD = \"d\"\n"
      "[A]\nEnabled = True\nPort = 65535\nAddress = \"'\\t\\n\\x0d\"\nSSLEnabled = True\n"
      "SSLCertificateFile = \"\\\"c\\\"\"\nSSLCertificateKeyFile = \"\"\n"
      "[B]\nEnabled = True\nPort = 2\nAddress = \"hidden\"\nSSLEnabled = False\n"
      "[C]\nEnabled = False\nPort = 3\nAddress = \"off\"\nSSLEnabled = False\n"
      "[D]\nEnabled = True\nPort = 0\nAddress = \"\"\nSSLEnabled = False\n";
  const char kGuard = '#';
  const std::size_t kGuardSize = 16;
  // The texts vary the frame as well: no host at all, then hosts with a two-digit port, then a
  // disabled listener with a four-digit port, each of which changes the size around the hosts.
  for (const std::string& text :
       {std::string(kDefault) + "[Hosts]\nDefault = \"Default\"\n", std::string(kDefault) + hosts,
        "[Default]\nEnabled = False\nPort = 4294\n" + hosts}) {
    SCOPED_TRACE(text);
    ServerConfigFile file(Load(text));
    const std::string xml = file.RenderXml();

    // Exactly as large as the document, on the heap, so that the address
    // sanitizer sees any byte written past it.
    std::unique_ptr<char[]> exact(new char[xml.size()]);
    // A capacity equal to the size is the smallest that fits, so the document has to be written
    // here.
    EXPECT_EQ(file.RenderXml(exact.get(), xml.size()), xml.size());
    EXPECT_EQ(std::string(exact.get(), xml.size()), xml);

    // The call offers 8 bytes more than the document needs, and 16 guard bytes follow the
    // document. A write into the spare room would show just as one beyond the capacity would.
    std::vector<char> roomy(xml.size() + kGuardSize, kGuard);
    EXPECT_EQ(file.RenderXml(roomy.data(), xml.size() + kGuardSize / 2), xml.size());
    EXPECT_EQ(std::string(roomy.data(), xml.size()), xml);
    EXPECT_EQ(std::string(roomy.begin() + static_cast<std::ptrdiff_t>(xml.size()), roomy.end()),
              std::string(kGuardSize, kGuard))
        << "nothing written after the document";

    std::vector<char> short1(xml.size(), kGuard);
    // The full size is still returned, which tells the caller how large a buffer to bring.
    EXPECT_EQ(file.RenderXml(short1.data(), xml.size() - 1), xml.size());
    EXPECT_EQ(std::string(short1.begin(), short1.end()), std::string(xml.size(), kGuard))
        << "one byte short: nothing written";
    // With capacity 0 the buffer is not touched, so a null pointer is allowed and the call only
    // measures.
    EXPECT_EQ(file.RenderXml(nullptr, 0), xml.size());
  }

  // Entry E, the last in name order, lacks its port.
  std::string brokenHosts = hosts;
  // The first "[A]" is the section header that ends the list, so E becomes the last entry and the
  // hosts before it are already collected when its check fails.
  brokenHosts.insert(brokenHosts.find("[A]"), "E = \"e\"\n");
  ServerConfigFile broken(Load(std::string(kDefault) + brokenHosts + "[E]\nEnabled = True\n"));
  // Far larger than this document, so a lack of room cannot be the reason why nothing is written.
  std::vector<char> buffer(4096, kGuard);
  EXPECT_THROW(broken.RenderXml(buffer.data(), buffer.size()), SyntaxError);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), kGuard))
      << "a failing document writes nothing";
}

TEST_F(ServerConfigFileTest, EditsNeedAHostList) {
  ServerConfigFile file(Load(kDefault));
  struct Edit {
    const char* reason;
    // A plain function pointer is enough, because the lambdas below capture nothing.
    void (*run)(ServerConfigFile&);
  } edits[] = {
      {"RemoveHost", [](ServerConfigFile& f) { f.RemoveHost("a"); }},
      {"AddOrUpdateHost",
       [](ServerConfigFile& f) { f.AddOrUpdateHost("a", VirtualHost("a", true, 1, "x")); }},
  };
  // Both edits share one object. The lookup at their start raises before anything is changed, so
  // the second edit meets the same document as the first.
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.reason);
    try {
      e.run(file);
      ADD_FAILURE() << "no error";
    } catch (const SyntaxError& error) {
      EXPECT_STREQ(error.what(), "SyntaxError: No hosts defined in configuration file");
    }
  }
}

TEST_F(ServerConfigFileTest, RemoveHostRules) {
  // Enabled is the first item of section DefaultSSL, and the search for a disabled section below
  // relies on that, since it expects the flag right after the header.
  const std::string base =
      std::string(kDefault) +
      "[Hosts]\nDefault = \"main\"\nDefaultSSL = \"secure\"\nA = \"a\"\n\n"
      "[DefaultSSL]\nEnabled = True\nPort = 443\nAddress = \"0\"\nSSLEnabled = False\n\n" +
      kHostA + "\n";
  struct Case {
    const char* reason;
    const char* hostName;
    // Names of the remaining entries, joined by commas in the order in which the loop below asks
    // for their hosts.
    const char* expectEntries;  // Hosts entries after the removal
    bool sslEnabledAfter;
    bool sectionAPresent;
  } cases[] = {
      {"unknown name changes nothing", "nobody", "Default,DefaultSSL,A", true, true},
      {"the default listener is never removed", "main", "Default,DefaultSSL,A", true, true},
      {"DefaultSSL is only disabled", "secure", "Default,DefaultSSL,A", false, true},
      {"an ordinary host loses entry and section", "a", "Default,DefaultSSL", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    {
      // The object lives only in this block, so the checks after it see what Save wrote and
      // nothing held in memory.
      ServerConfigFile file(Load(base));
      file.RemoveHost(c.hostName);
      file.Save();
    }
    ServerConfigFile reread(path_);
    std::string entries;
    // Asking for main, secure and a in this order gives "Default,DefaultSSL,A" when all are
    // present; a host that is gone adds neither name nor comma.
    for (const char* hostName : {"main", "secure", "a"}) {
      const std::string section = reread.FindHostSection(hostName);
      if (section.empty()) continue;
      entries += (entries.empty() ? "" : ",") + section;
    }
    EXPECT_EQ(entries, c.expectEntries);
    const std::string text = zorv::testing::ReadText(path_);
    // Compares two truth values, so the case fails when the section is disabled against
    // expectation as well as when it is not disabled although it should be.
    EXPECT_EQ(text.find("[DefaultSSL]\nEnabled = False") != std::string::npos, !c.sslEnabledAfter)
        << text;
    EXPECT_EQ(text.find("[A]") != std::string::npos, c.sectionAPresent) << text;
  }
}

TEST_F(ServerConfigFileTest, AddOrUpdateHostTargetsTheNamedSectionOrANewOne) {
  ServerConfigFile file(
      Load(std::string(kDefault) + "[Hosts]\nDefault = \"main\"\nA = \"a\"\n" + kHostA));
  // The name is known, so section A is overwritten: port 81 becomes 9000 and no entry is added.
  file.AddOrUpdateHost("a", VirtualHost("a", true, 9000, "9.9.9.9"));
  // The name belongs to entry Default, so this host goes into the listener's section.
  file.AddOrUpdateHost("main", VirtualHost("main", true, 8000, "8.8.8.8"));
  file.AddOrUpdateHost("brand-new", VirtualHost("brand-new", true, 7000, "7.7.7.7"));
  EXPECT_EQ(file.FindHostSection("a"), "A");
  EXPECT_EQ(file.FindHostSection("main"), "Default");
  const std::string added = file.FindHostSection("brand-new");
  // An assertion that ends the test, because the next line reads the first character and needs a
  // name that is not empty.
  ASSERT_EQ(added.size(), 37u);
  EXPECT_EQ(added[0], '_');
  file.Save();
  const std::string text = zorv::testing::ReadText(path_);
  // Writing a host into Default also changes the listener's port, here from 80 to 8000. Items the
  // section already had keep their places, and Address and SSLEnabled follow them.
  EXPECT_NE(
      text.find(
          "[Default]\nEnabled = True\nPort = 8000\nAddress = \"8.8.8.8\"\nSSLEnabled = False\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("[A]\nEnabled = True\nPort = 9000\nAddress = \"9.9.9.9\"\n"),
            std::string::npos)
      << text;
  // A new section starts with Address and then Port, unlike the existing ones, which keep the
  // order of their items. The header uses the name the lookup gave, so entry and section are shown
  // to belong together.
  EXPECT_NE(text.find("[" + added + "]\nAddress = \"7.7.7.7\"\nPort = 7000\n"), std::string::npos)
      << text;
}

TEST_F(ServerConfigFileTest, DefaultListenerSetters) {
  ServerConfigFile file(Load(std::string(kDefault) + "[Hosts]\nDefault = \"x\"\n"));
  // Establishes that the flag is on at first, so the later false can only come from the setter.
  EXPECT_TRUE(file.IsDefaultEnabled());
  file.SetDefaultEnabled(false);
  // The largest port, which must pass the range check on rendering.
  file.SetDefaultPort(65535);
  EXPECT_FALSE(file.IsDefaultEnabled());
  // Rendering works on the document in memory, so both changes show without a Save.
  EXPECT_EQ(file.RenderXml(), Listen(false, 65535) + kFooter);
}

TEST_F(ServerConfigFileTest, UnsavedChangesNeverReachTheFile) {
  const std::string text = std::string(kDefault) + "[Hosts]\nDefault = \"x\"\n";
  {
    ServerConfigFile file(Load(text));
    // The object is destroyed right after this change without a Save, so a destructor that wrote
    // the document would leave port 1 in the file instead of 80.
    file.SetDefaultPort(1);
  }
  // Compares the bytes of the whole file, so a rewrite that merely changed the layout would fail
  // too.
  EXPECT_EQ(zorv::testing::ReadText(path_), text);
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
