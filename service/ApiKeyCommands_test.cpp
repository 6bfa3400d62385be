/*
 * Runs GetWSAPIKey and SetWSAPIKey against a fake connection and a fake manager, and checks the
 * reply, the calls made and what the manager ends up holding. A get turns the manager's three key
 * parts into text and seals it for the caller. A set takes the _d variable through Base64
 * decoding, decryption and parsing before the manager stores it. The key for either direction is
 * the logged-in user's secret or, without a user, the runtime key. The failure tables stop the
 * commands at successive steps and expect a bare 400 each time.
 */
#include "service/ApiKeyCommands.h"

#include <string>

#include <gtest/gtest.h>

#include "service/testing/ServiceFixture.h"
#include "zorv/qor/Base64.h"

namespace ws::runtime::testing {
namespace {

using zorv::qor::Base64Encode;
using zorv::qor::Base64UrlSafe;

// The two keys differ, so a body sealed with one cannot pass for a body sealed with the other, and
// a test shows which key was used.
const std::string kSecret = "user secret";
const std::string kRuntimeKey = "runtime key";

// Gives sealed bytes the form expected in _d. The length comes from size(), so a NUL byte inside
// the sealed text does not cut it short.
std::string UrlSafe(const std::string& bytes) {
  return Base64Encode(bytes.data(), bytes.size(), Base64UrlSafe);
}

class ApiKeyCommands : public ServiceFixture {
 protected:
  // A connection of the logged-in user "admin", or of no user with the
  // runtime's key.
  static void LogIn(FakeConnection& conn) {
    conn.userName = "admin";
    conn.userSecret = kSecret;
    conn.runtimeKey = kRuntimeKey;
  }
  static void Anonymous(FakeConnection& conn) { conn.runtimeKey = kRuntimeKey; }

  // Bare status, no Reason-Phrase, no MIME type, flushed once.
  static void ExpectBareReply(const FakeConnection& conn, std::int32_t status) {
    // Comparing the whole list also proves that the status was set exactly once, not corrected by
    // a second call.
    EXPECT_EQ(conn.statusCalls, std::vector<std::int32_t>{status});
    EXPECT_TRUE(conn.headers.empty());
    EXPECT_FALSE(conn.mimeType.has_value());
    EXPECT_EQ(conn.flushCount, 1);
    // Flushing must be the last call on the connection, so nothing is written or set after the
    // reply has gone out.
    EXPECT_EQ(conn.calls.back(), "FlushOutput");
  }

  // Runs the set command on a connection the test has already prepared. The reply is expected on
  // the connection alone, hence the check that the request's outputs stay empty.
  void Set(FakeConnection& conn) {
    FakeRequest request(L"SetWSAPIKey");
    Run(request, conn);
    EXPECT_TRUE(request.outputs.empty());
  }

  // Searches the recorded calls by name instead of testing for an empty list, so other manager
  // operations on record do not count as a store.
  bool ManagerStoreCalled() {
    for (const auto& call : Manager().calls) {
      if (call.operation == "SetWSAPIKey") return true;
    }
    return false;
  }
};

// Covers both kinds of caller and a negative number. With a user, the body is sealed with kSecret
// and GetEncryptKey must not be called; without one, the runtime key has to be fetched.
TEST_F(ApiKeyCommands, GetEncryptsTheKeyTextForTheCaller) {
  struct Case {
    bool loggedIn;
    const char* first;
    const char* second;
    std::int32_t number;
    std::string key;
    const char* text;
  } cases[] = {
      {true, "A1", "B2", 7, kSecret, "A1:B2:7"},
      {false, "A1", "B2", 7, kRuntimeKey, "A1:B2:7"},
      {true, "key-one", "key-two", -3, kSecret, "key-one:key-two:-3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Manager().keyFirst = c.first;
    Manager().keySecond = c.second;
    Manager().keyNumber = c.number;
    FakeConnection conn;
    c.loggedIn ? LogIn(conn) : Anonymous(conn);
    // The name is in lower case here and in mixed case in the failure test, so both spellings must
    // reach the same command.
    FakeRequest request(L"getwsapikey");
    Run(request, conn);
    ExpectBareReply(conn, 200);
    EXPECT_EQ(conn.body, FakeSeal(c.key, c.text));
    EXPECT_EQ(conn.Called("GetEncryptKey"), !c.loggedIn);
    EXPECT_TRUE(request.outputs.empty());
    ASSERT_FALSE(Manager().calls.empty());
    EXPECT_EQ(Manager().calls.back().statusOnEntry, 0);
  }
}

// Each case breaks one step of the get. encryptCalled tells how far the command may go: only the
// last case, where encryption itself returns an error, gets as far as Encrypt.
TEST_F(ApiKeyCommands, GetFailuresAnswerABare400WithoutBody) {
  struct Case {
    const char* why;
    void (*prepare)(FakeConnection&, FakeManagerState&);
    bool encryptCalled;
  } cases[] = {
      {"manager has no key",
       [](FakeConnection& c, FakeManagerState& m) {
         LogIn(c);
         m.hasApiKey = false;
       },
       false},
      {"manager fails",
       [](FakeConnection& c, FakeManagerState& m) {
         LogIn(c);
         m.fail = true;
       },
       false},
      {"auth details fail",
       [](FakeConnection& c, FakeManagerState&) {
         LogIn(c);
         c.authDetailsResult = -1;
       },
       false},
      {"no user and no runtime key", [](FakeConnection&, FakeManagerState&) {}, false},
      {"runtime key fails",
       [](FakeConnection& c, FakeManagerState&) {
         Anonymous(c);
         c.encryptKeyResult = -1;
       },
       false},
      {"user with an empty secret",
       [](FakeConnection& c, FakeManagerState&) {
         LogIn(c);
         c.userSecret.clear();
       },
       false},
      {"encryption fails",
       [](FakeConnection& c, FakeManagerState&) {
         LogIn(c);
         // A positive 5 here and -1 in the cases above: a nonzero result of either sign has to
         // count as failure.
         c.encryptResult = 5;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeManagerState& state = Manager();
    // The manager's state outlives one round of the loop, unlike the connection, so what an
    // earlier case switched has to be put back before prepare runs.
    state.hasApiKey = true;
    state.fail = false;
    FakeConnection conn;
    c.prepare(conn, state);
    FakeRequest request(L"GetWSAPIKey");
    Run(request, conn);
    ExpectBareReply(conn, 400);
    EXPECT_TRUE(conn.body.empty());
    EXPECT_FALSE(conn.Called("WriteOutput"));
    EXPECT_EQ(conn.Called("Encrypt"), c.encryptCalled);
  }
}

// Seals each text with the user's secret and sends it as a real request would. 2147483648 is
// refused because it is one above the largest signed 32-bit value, while -2147483648 still fits;
// x7 has no leading digits and is stored as 0.
TEST_F(ApiKeyCommands, SetStoresTheDecryptedParts) {
  struct Case {
    std::string text;
    std::int32_t status;
    const char* first;
    const char* second;
    std::int32_t number;
  } cases[] = {
      {"N1:N2:8", 200, "N1", "N2", 8},
      {"A1::B2:7", 200, "A1", "B2", 7},
      {":A1:B2:7", 200, "A1", "B2", 7},
      {"A1:B2:7:9", 200, "A1", "B2", 7},
      {"A1:B2:7x", 200, "A1", "B2", 7},
      {"A1:B2:x7", 200, "A1", "B2", 0},
      {"A1:B2:-2147483648", 200, "A1", "B2", INT32_MIN},
      {"A1:B2:2147483648", 400, nullptr, nullptr, 0},
      {"A1:B2:99999999999", 400, nullptr, nullptr, 0},
      {"A1:B2", 400, nullptr, nullptr, 0},
      {"", 400, nullptr, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Manager().calls.clear();
    // Old values that occur in no case, so a store that did not happen cannot look like one that
    // did.
    Manager().keyFirst = "old1";
    Manager().keySecond = "old2";
    Manager().keyNumber = 1;
    FakeConnection conn;
    LogIn(conn);
    conn.requestVariables["_d"] = UrlSafe(FakeSeal(kSecret, c.text));
    Set(conn);
    ExpectBareReply(conn, c.status);
    EXPECT_TRUE(conn.body.empty());
    if (c.status == 200) {
      EXPECT_EQ(Manager().keyFirst, c.first);
      EXPECT_EQ(Manager().keySecond, c.second);
      EXPECT_EQ(Manager().keyNumber, c.number);
      // Exactly one manager call: the command stores the new key without asking for the old one
      // first.
      ASSERT_EQ(Manager().calls.size(), 1u);
      EXPECT_EQ(Manager().calls[0].statusOnEntry, 0);
    } else {
      EXPECT_FALSE(ManagerStoreCalled());
      EXPECT_EQ(Manager().keyFirst, "old1");
    }
  }
}

TEST_F(ApiKeyCommands, SetWithoutUserUsesTheRuntimeKey) {
  FakeConnection conn;
  Anonymous(conn);
  conn.requestVariables["_d"] = UrlSafe(FakeSeal(kRuntimeKey, "R1:R2:3"));
  Set(conn);
  ExpectBareReply(conn, 200);
  // A single entry means that one cipher operation ran, and that it used the runtime key.
  EXPECT_EQ(conn.cipherKeys, std::vector<std::string>{kRuntimeKey});
  EXPECT_EQ(Manager().keyFirst, "R1");
}

// The text of _d is checked before any key is looked up, so neither GetAuthDetails nor Decrypt may
// be called for these requests.
TEST_F(ApiKeyCommands, SetRejectsMalformedRequestsBeforeDecrypting) {
  const std::string good = UrlSafe(FakeSeal(kSecret, "A1:B2:7"));
  // One character is replaced at a time and the length stays as it was, so only the alphabet check
  // can refuse these variants.
  std::string withStandardChar = good;
  withStandardChar[1] = '+';
  std::string withSlash = good;
  withSlash[2] = '/';
  std::string withBang = good;
  withBang[0] = '!';
  std::string withSpace = good;
  withSpace[3] = ' ';
  // The four characters put in front keep the length a multiple of 4, so the padding in the middle
  // is the only thing wrong.
  std::string padInside = "QQ==" + good;
  struct Case {
    const char* why;
    std::optional<std::string> d;
  } cases[] = {
      {"no _d", std::nullopt},
      {"empty _d", std::string()},
      {"length not a multiple of 4", good.substr(0, good.size() - 1)},
      {"pad before the last character", "QQ=A"},
      {"standard-alphabet '+'", withStandardChar},
      {"standard-alphabet '/'", withSlash},
      {"invalid character", withBang},
      {"space", withSpace},
      {"padding inside the text", padInside},
      {"a lone character in the last group", "Q==="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    FakeConnection conn;
    LogIn(conn);
    // An absent variable and an empty one are separate cases, and both must give 400.
    if (c.d) conn.requestVariables["_d"] = *c.d;
    Set(conn);
    ExpectBareReply(conn, 400);
    EXPECT_FALSE(conn.Called("Decrypt"));
    EXPECT_FALSE(conn.Called("GetAuthDetails"));
    EXPECT_FALSE(ManagerStoreCalled());
    EXPECT_EQ(Manager().keyFirst, "A1");
  }
}

// Here _d decodes well and a later step fails. decryptCalled separates a missing key, which ends
// the command before Decrypt, from a wrong key or a refusing manager, which show up only after it.
TEST_F(ApiKeyCommands, SetFailuresAfterDecodingAnswer400AndStoreNothing) {
  struct Case {
    const char* why;
    std::string d;
    void (*prepare)(FakeConnection&, FakeManagerState&);
    bool decryptCalled;
  } cases[] = {
      {"sealed for another key", UrlSafe(FakeSeal("other", "Z1:Z2:1")),
       [](FakeConnection& c, FakeManagerState&) { LogIn(c); }, true},
      {"auth details fail", UrlSafe(FakeSeal(kSecret, "Z1:Z2:1")),
       [](FakeConnection& c, FakeManagerState&) {
         LogIn(c);
         c.authDetailsResult = 3;
       },
       false},
      {"no user and no runtime key", UrlSafe(FakeSeal("", "Z1:Z2:1")),
       [](FakeConnection&, FakeManagerState&) {}, false},
      {"manager refuses", UrlSafe(FakeSeal(kSecret, "Z1:Z2:1")),
       [](FakeConnection& c, FakeManagerState& m) {
         LogIn(c);
         m.fail = true;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Manager().fail = false;
    FakeConnection conn;
    c.prepare(conn, Manager());
    conn.requestVariables["_d"] = c.d;
    Set(conn);
    ExpectBareReply(conn, 400);
    EXPECT_EQ(conn.Called("Decrypt"), c.decryptCalled);
    // The cases carry Z1 as their first part, so a store that slipped through would replace the A1
    // the manager starts with.
    EXPECT_EQ(Manager().keyFirst, "A1");
  }
}

}  // namespace
}  // namespace ws::runtime::testing
