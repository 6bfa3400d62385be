/*
 * Checks the sealed format from three sides: round trips through Encrypt and Decrypt, a fixed
 * message with a known plaintext, and a Python implementation run as a child process. The refusal
 * tests start from a valid sealed message, then shorten, alter or extend it or change the key, and
 * expect a particular result code. Where the output buffer is preset to a sentinel, they also
 * check that a refusal leaves it alone. Keys and messages travel to and from Python as hex text.
 */
#include "platform/crypto/RuntimeCipher.h"

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/Process.h"

namespace zorv::platform::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Takes two digits at a time, so "1b" becomes 27. An odd last digit is dropped, and an empty text
// gives no bytes.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Writes the high four bits first, the order FromHex and Python's bytes.fromhex read: 0xa5 becomes
// "a5".
std::string ToHex(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

Bytes Seal(const Bytes& key, const Bytes& data) {
  return Encrypt(key.data(), key.size(), data.data(), data.size());
}

// Hands plain through unchanged, so a test can preset it and see whether a refusal touched it.
int Open(const Bytes& key, const Bytes& sealed, CryptoPP::SecByteBlock& plain) {
  return Decrypt(key.data(), key.size(), sealed.data(), sealed.size(), plain);
}

TEST(RuntimeCipherTest, RoundTripsAnyKeyAndMessageSize) {
  const struct {
    const char* reason;
    std::size_t keySize;
    std::size_t dataSize;
  } kCases[] = {
      {"empty message", 32, 0},
      {"one byte", 32, 1},
      {"one short of an AES block", 32, 15},
      {"exactly one block", 32, 16},
      {"one past a block", 32, 17},
      {"several blocks and a tail", 32, 1000},
      {"empty key (a user without a secret)", 0, 10},
      {"short password-like key", 5, 10},
      {"key longer than the hash block", 100, 10},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    Bytes key(c.keySize), data(c.dataSize);
    // The cast keeps the low eight bits: i = 37 gives 260, stored as 4.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13);
    const Bytes sealed = Seal(key, data);
    // GCM adds no padding, so 15, 16 and 17 bytes seal to 59, 60 and 61.
    ASSERT_EQ(sealed.size(), data.size() + kSealOverhead);
    CryptoPP::SecByteBlock plain;
    ASSERT_EQ(Open(key, sealed, plain), kDecryptOk);
    EXPECT_EQ(Bytes(plain.begin(), plain.end()), data);
  }
}

TEST(RuntimeCipherTest, EachMessageGetsFreshSaltAndNonce) {
  const Bytes key = ToBytes("k"), data = ToBytes("same text");
  const Bytes a = Seal(key, data), b = Seal(key, data);
  // Salt (bytes 0 to 15) and nonce (bytes 16 to 27) are compared separately, so that a constant
  // nonce would fail here even while the salt varies.
  EXPECT_NE(Bytes(a.begin(), a.begin() + kSealSaltSize),
            Bytes(b.begin(), b.begin() + kSealSaltSize));
  EXPECT_NE(Bytes(a.begin() + kSealSaltSize, a.begin() + kSealSaltSize + kSealNonceSize),
            Bytes(b.begin() + kSealSaltSize, b.begin() + kSealSaltSize + kSealNonceSize));
}

// Made independently with Python's cryptography package: PBKDF2HMAC(SHA256,
// 32, salt 00..0f, 10000) over "correct horse", AESGCM with nonce 10..1b.
TEST(RuntimeCipherTest, OpensKnownMessage) {
  // The first literal is the 16-byte salt and the 12-byte nonce; the second is 13 bytes of
  // ciphertext, as long as the expected text, and the 16-byte tag.
  const Bytes sealed = FromHex(
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b"
      "e09bddd11622b04fb3987f1ea2e6fd731f6f74c82b9f4c902fe8518736");
  CryptoPP::SecByteBlock plain;
  ASSERT_EQ(Open(ToBytes("correct horse"), sealed, plain), kDecryptOk);
  EXPECT_EQ(std::string(plain.begin(), plain.end()), "API key 1:2:3");
}

TEST(RuntimeCipherTest, RefusesEveryInputShorterThanTheOverhead) {
  const Bytes key = ToBytes("k");
  // An empty message seals to exactly 44 bytes, so the loop tries each proper prefix, 0 to 43
  // bytes, of a message that would open if it were whole.
  const Bytes sealed = Seal(key, Bytes());
  for (std::size_t size = 0; size < kSealOverhead; ++size) {
    SCOPED_TRACE(size);
    CryptoPP::SecByteBlock plain(reinterpret_cast<const std::uint8_t*>("sentinel"), 8);
    EXPECT_EQ(Decrypt(key.data(), key.size(), sealed.data(), size, plain), kDecryptTooShort);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "sentinel");
  }
  CryptoPP::SecByteBlock plain;
  // A null pointer takes the same result code and is never read.
  EXPECT_EQ(Decrypt(key.data(), key.size(), nullptr, 0, plain), kDecryptTooShort);
}

TEST(RuntimeCipherTest, RefusesAnyAlteredByteAndLeavesOutputAlone) {
  const Bytes key = ToBytes("user secret");
  const Bytes sealed = Seal(key, ToBytes("12345678"));
  // The 8-byte text seals to 52 bytes: salt 0 to 15, nonce 16 to 27, ciphertext 28 to 35, tag 36
  // to 51.
  for (std::size_t i = 0; i < sealed.size(); ++i) {
    const char* part = i < kSealSaltSize                    ? "salt"
                       : i < kSealSaltSize + kSealNonceSize ? "nonce"
                       : i < sealed.size() - kSealTagSize   ? "ciphertext"
                                                            : "tag";
    SCOPED_TRACE(std::string(part) + " byte " + std::to_string(i));
    Bytes altered = sealed;
    // One flipped bit is enough in each part: a changed salt derives another AES key, a changed
    // nonce or ciphertext leads to another computed tag, and a changed tag no longer matches the
    // computed one.
    altered[i] ^= 0x01;
    CryptoPP::SecByteBlock plain(reinterpret_cast<const std::uint8_t*>("sentinel"), 8);
    EXPECT_EQ(Open(key, altered, plain), kDecryptBadTag);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "sentinel");
  }
}

TEST(RuntimeCipherTest, RefusesWrongKeyAndCutOrExtendedMessages) {
  const Bytes key = ToBytes("user secret");
  const Bytes sealed = Seal(key, ToBytes("12345678"));
  // The cut and the extended message have 51 and 53 bytes, so both pass the length check. Decrypt
  // then takes the last 16 bytes as the tag, which are shifted by one, and the result is a bad tag
  // and not a message too short.
  const struct {
    const char* reason;
    Bytes key;
    Bytes message;
  } kCases[] = {
      {"wrong key", ToBytes("user secreT"), sealed},
      {"empty key instead of the right one", Bytes(), sealed},
      {"last byte cut", key, Bytes(sealed.begin(), sealed.end() - 1)},
      {"byte appended", key,
       [&] {
         Bytes b = sealed;
         b.push_back(0);
         return b;
       }()},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    CryptoPP::SecByteBlock plain;
    EXPECT_EQ(Open(c.key, c.message, plain), kDecryptBadTag);
  }
}

// An independent implementation of the layout, run through the system's
// Python with the cryptography package. Skipped when that is not installed.
class PythonCrossCheck : public ::testing::Test {
 protected:
  // The import is tried only when the interpreter is executable. A skip raised in SetUp also keeps
  // the test body from running.
  void SetUp() override {
    if (::access(kPython, X_OK) != 0 ||
        zorv::testing::RunProgram({kPython, "-c", "import cryptography"}).status != 0) {
      GTEST_SKIP() << "no /usr/bin/python3 with cryptography";
    }
  }

  // Runs script with the two arguments and returns its standard output.
  static std::string Run(const std::string& script, const std::string& first,
                         const std::string& second) {
    // Python's print ends its output with a newline, which would spoil the comparison with ToHex.
    std::string out = zorv::testing::RunProgram({kPython, "-c", script, first, second}).out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  static constexpr const char* kPython = "/usr/bin/python3";
  // Common start of both scripts: k is the key and m the message, from the two arguments after the
  // script. The sizes and the iteration count are spelled out here and not taken from the header,
  // so changing a constant there makes these tests fail.
  static constexpr const char* kPrelude =
      "import sys, os\n"
      "from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC\n"
      "from cryptography.hazmat.primitives import hashes\n"
      "from cryptography.hazmat.primitives.ciphers.aead import AESGCM\n"
      "def aes_key(k, salt):\n"
      "    return PBKDF2HMAC(hashes.SHA256(), 32, salt, 10000).derive(k)\n"
      "k = bytes.fromhex(sys.argv[1]); m = bytes.fromhex(sys.argv[2])\n";
};

TEST_F(PythonCrossCheck, PythonOpensWhatWeSeal) {
  const Bytes key = ToBytes("p\xc3\xa4ssword"), data = ToBytes("a:b:42");
  const Bytes sealed = Seal(key, data);
  // The slices repeat the layout by hand. m[28:] holds ciphertext and tag together, because
  // AESGCM.decrypt expects the tag at the end of its input.
  const std::string script =
      std::string(kPrelude) +
      "print(AESGCM(aes_key(k, m[:16])).decrypt(m[16:28], m[28:], None).hex())";
  EXPECT_EQ(Run(script, ToHex(key.data(), key.size()), ToHex(sealed.data(), sealed.size())),
            ToHex(data.data(), data.size()));
}

TEST_F(PythonCrossCheck, WeOpenWhatPythonSeals) {
  const Bytes key(32, 0xA5), data = ToBytes("from the other side");
  // AESGCM.encrypt returns the ciphertext with the tag appended, so putting salt and nonce in
  // front completes the layout.
  const std::string script = std::string(kPrelude) +
                             "s = os.urandom(16); n = os.urandom(12)\n"
                             "print((s + n + AESGCM(aes_key(k, s)).encrypt(n, m, None)).hex())";
  const Bytes sealed =
      FromHex(Run(script, ToHex(key.data(), key.size()), ToHex(data.data(), data.size())));
  // A script that fails before printing leaves sealed empty, and the test stops here with a clear
  // size mismatch.
  ASSERT_EQ(sealed.size(), data.size() + kSealOverhead);
  CryptoPP::SecByteBlock plain;
  ASSERT_EQ(Open(key, sealed, plain), kDecryptOk);
  EXPECT_EQ(Bytes(plain.begin(), plain.end()), data);
}

}  // namespace
}  // namespace zorv::platform::crypto
