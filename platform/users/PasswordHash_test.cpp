#include "platform/users/PasswordHash.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorv::platform::users {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// RFC 4648 section 10.
TEST(Base64Test, EncodesAndDecodesTheRfcVectors) {
  const struct {
    const char* plain;
    const char* encoded;
  } kCases[] = {{"", ""},
                {"f", "Zg=="},
                {"fo", "Zm8="},
                {"foo", "Zm9v"},
                {"foob", "Zm9vYg=="},
                {"fooba", "Zm9vYmE="},
                {"foobar", "Zm9vYmFy"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.plain);
    const Bytes plain = ToBytes(c.plain);
    EXPECT_EQ(EncodeBase64(plain.data(), plain.size()), c.encoded);
    Bytes decoded{0xEE};
    ASSERT_TRUE(DecodeBase64(c.encoded, decoded));
    EXPECT_EQ(decoded, plain);
  }
  const Bytes high{0xFB, 0xFF, 0xBF};
  EXPECT_EQ(EncodeBase64(high.data(), high.size()), "+/+/");
}

TEST(Base64Test, RefusesTextsThatAreNotCanonical) {
  const struct {
    const char* reason;
    const char* text;
  } kCases[] = {
      {"length not a multiple of four", "Zm9"},
      {"missing padding", "Zg"},
      {"character outside the alphabet", "Zm9*"},
      {"URL-safe alphabet", "-_-_"},
      {"padding inside the text", "Zg==Zm9v"},
      {"padding before a digit", "Z=9v"},
      {"three padding characters", "Z==="},
      {"only padding", "===="},
      {"unused bits set before one pad", "Zm9="},
      {"unused bits set before two pads", "Zh=="},
      {"embedded space", "Zm9 v"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    Bytes out{0xEE};
    EXPECT_FALSE(DecodeBase64(c.text, out));
    EXPECT_EQ(out, Bytes{0xEE});
  }
}

// Computed independently: Python hashlib.pbkdf2_hmac("sha256", b"secret",
// bytes(range(16)), 10000, 32).
TEST(PasswordHashTest, MatchesIndependentDerivation) {
  Bytes salt(kPasswordSaltSize);
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(MakePasswordHash("secret", salt.data()),
            "$1$AAECAwQFBgcICQoLDA0ODw==$OImOyGKQvA8WMIN8WwuclUZFDykpCY/RxWOLBTOe8fg=");
}

TEST(PasswordHashTest, FreshHashHasTheStoredFormAndItsOwnSalt) {
  const std::string a = MakePasswordHash("pw"), b = MakePasswordHash("pw");
  const std::regex form(R"(\$1\$[A-Za-z0-9+/]{22}==\$[A-Za-z0-9+/]{43}=)");
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a.substr(0, 27), b.substr(0, 27)) << "salts must differ";
  Bytes salt, hash;
  ASSERT_TRUE(ParsePasswordHash(a, salt, hash));
  EXPECT_EQ(salt.size(), kPasswordSaltSize);
  EXPECT_EQ(hash.size(), kPasswordHashSize);
  EXPECT_EQ(MakePasswordHash("pw", salt.data()), a);
}

TEST(PasswordHashTest, ParseRefusesMalformedTexts) {
  const std::string salt = "AAECAwQFBgcICQoLDA0ODw==";
  const std::string hash = "OImOyGKQvA8WMIN8WwuclUZFDykpCY/RxWOLBTOe8fg=";
  const struct {
    const char* reason;
    std::string text;
  } kCases[] = {
      {"empty", ""},
      {"prefix only", "$1$"},
      {"other scheme", "$2$" + salt + "$" + hash},
      {"no separator after the salt", "$1$" + salt + hash},
      {"salt of 15 bytes", "$1$AAECAwQFBgcICQoLDA0O$" + hash},
      {"empty salt", "$1$$" + hash},
      {"hash of 31 bytes", "$1$" + salt + "$OImOyGKQvA8WMIN8WwuclUZFDykpCY/RxWOLBTOe8Q=="},
      {"empty hash", "$1$" + salt + "$"},
      {"trailing text", "$1$" + salt + "$" + hash + "x"},
      {"third field", "$1$" + salt + "$" + hash + "$"},
      {"surrounding space", " $1$" + salt + "$" + hash},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    Bytes saltOut{1}, hashOut{2};
    EXPECT_FALSE(ParsePasswordHash(c.text, saltOut, hashOut));
    EXPECT_EQ(saltOut, Bytes{1});
    EXPECT_EQ(hashOut, Bytes{2});
    EXPECT_FALSE(CheckPasswordHash(c.text, "secret"));
  }
}

TEST(PasswordHashTest, ChecksOnlyTheRightPassword) {
  const std::string stored = MakePasswordHash(std::string("p\0w\xff", 4));
  const struct {
    const char* reason;
    std::string password;
    bool matches;
  } kCases[] = {
      {"exact bytes, with NUL and 0xFF", std::string("p\0w\xff", 4), true},
      {"cut at the NUL", "p", false},
      {"one byte longer", std::string("p\0w\xff!", 5), false},
      {"other case", std::string("P\0w\xff", 4), false},
      {"empty", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(CheckPasswordHash(stored, c.password), c.matches);
  }
}

}  // namespace
}  // namespace zorv::platform::users
