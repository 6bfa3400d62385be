#include "certs/Envelope.h"

#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorv/qor/Exception.h"

namespace ws::runtime::sysAdmin {
namespace {

using Bytes = std::vector<std::uint8_t>;
using zorv::qor::StatusChain;

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

Bytes Encrypt(const Bytes& password, const Bytes& salt, const Bytes& plain) {
  StatusChain status;
  std::uint8_t* out = nullptr;
  std::size_t length = 0;
  EncryptEnvelope(password.data(), password.size(), salt.data(), salt.size(), plain.data(),
                  plain.size(), &out, &length, status);
  EXPECT_EQ(status.code, 0);
  Bytes result(out, out + length);
  std::free(out);
  return result;
}

// EncryptEnvelopeInPlace over a buffer of exactly the envelope's size that
// holds the plaintext behind 16 bytes of room.
Bytes EncryptInPlace(const Bytes& password, const Bytes& salt, const Bytes& plain) {
  StatusChain status;
  MallocBuffer buffer = MallocBuffer::Allocate(EnvelopeSizeFor(plain.size()));
  if (!plain.empty()) std::memcpy(buffer.Data() + 16, plain.data(), plain.size());
  buffer.SetLength(16 + plain.size());
  EncryptEnvelopeInPlace(buffer, password.data(), password.size(), salt.data(), salt.size(),
                         status);
  EXPECT_EQ(status.code, 0);
  EXPECT_EQ(buffer.Length(), EnvelopeSizeFor(plain.size()));
  return Bytes(buffer.Data(), buffer.Data() + buffer.Length());
}

bool DecryptCopy(const Bytes& envelope, const Bytes& password, const Bytes& salt, Bytes* plain);

// DecryptEnvelopeInPlace on a copy of envelope: false when it failed.
bool DecryptInPlace(const Bytes& envelope, const Bytes& password, const Bytes& salt, Bytes* plain) {
  StatusChain status;
  MallocBuffer buffer = MallocBuffer::Allocate(envelope.size());
  if (!envelope.empty()) std::memcpy(buffer.Data(), envelope.data(), envelope.size());
  DecryptEnvelopeInPlace(buffer, password.data(), password.size(), salt.data(), salt.size(),
                         status);
  if (status.code < 0) {
    EXPECT_EQ(status.code, -1);
    EXPECT_EQ(buffer.Data(), nullptr) << "a failed decryption keeps no buffer";
    return false;
  }
  EXPECT_EQ(status.code, 0);
  plain->assign(buffer.Data(), buffer.Data() + buffer.Length());
  return true;
}

// Returns false when decryption failed; then *plain is untouched. The
// in-place form must agree with it on every envelope.
bool Decrypt(const Bytes& envelope, const Bytes& password, const Bytes& salt, Bytes* plain) {
  Bytes inPlace;
  const bool inPlaceOk = DecryptInPlace(envelope, password, salt, &inPlace);
  const bool ok = DecryptCopy(envelope, password, salt, plain);
  EXPECT_EQ(inPlaceOk, ok) << "in-place decryption disagrees";
  if (ok && inPlaceOk) {
    EXPECT_EQ(inPlace, *plain) << "in-place decryption disagrees";
  }
  return ok;
}

bool DecryptCopy(const Bytes& envelope, const Bytes& password, const Bytes& salt, Bytes* plain) {
  StatusChain status;
  std::uint8_t* sentinel = reinterpret_cast<std::uint8_t*>(0x1);
  std::uint8_t* out = sentinel;
  std::size_t length = 12345;
  DecryptEnvelope(envelope.data(), envelope.size(), password.data(), password.size(), salt.data(),
                  salt.size(), &out, &length, status);
  if (status.code < 0) {
    EXPECT_EQ(status.code, -1);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(length, 12345u);
    return false;
  }
  EXPECT_EQ(status.code, 0);
  plain->assign(out, out + length);
  std::free(out);
  return true;
}

Bytes Key(const Bytes& password, const Bytes& salt) {
  Bytes key(kEnvelopeKeyLength);
  DerivePbkdf2HmacSha1(password.data(), password.size(), salt.data(), salt.size(),
                       kEnvelopeIterations, key.data(), key.size());
  return key;
}

// An envelope whose padded plaintext is given as is, so that bad padding
// can be made on purpose.
Bytes RawEnvelope(const Bytes& password, const Bytes& salt, const Bytes& paddedPlain) {
  const Bytes key = Key(password, salt);
  Bytes envelope(16 + paddedPlain.size());
  for (int i = 0; i < 16; ++i) envelope[i] = static_cast<std::uint8_t>(0xA0 + i);
  CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(key.data(), key.size(), envelope.data());
  cipher.ProcessData(envelope.data() + 16, paddedPlain.data(), paddedPlain.size());
  return envelope;
}

TEST(Pbkdf2HmacSha1, MatchesRfc6070Vectors) {
  struct Case {
    std::string password, salt;
    std::uint32_t iterations;
    std::size_t length;
    const char* hex;
  };
  const Case cases[] = {
      {"password", "salt", 1, 20, "0c60c80f961f0e71f3a9b524af6012062fe037a6"},
      {"password", "salt", 2, 20, "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957"},
      {"password", "salt", 4096, 20, "4b007901b765489abead49d926f721d065a429c1"},
      {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
       "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
      {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16,
       "56fa6aa75548099dcc37d7f03425e0c3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    Bytes out(c.length);
    DerivePbkdf2HmacSha1(reinterpret_cast<const std::uint8_t*>(c.password.data()),
                         c.password.size(), reinterpret_cast<const std::uint8_t*>(c.salt.data()),
                         c.salt.size(), c.iterations, out.data(), out.size());
    EXPECT_EQ(Hex(out.data(), out.size()), c.hex);
  }
}

// An envelope and its password and salt at every offset from a word boundary
// decrypt the same (no typed loads of unaligned data).
TEST(Envelope, DecryptsAtEveryAlignment) {
  const Bytes password = {'p', 'w'};
  const Bytes salt = {1, 2, 3, 4, 5, 6, 7, 8};
  const Bytes plain(100, 0x5a);
  const Bytes envelope = Encrypt(password, salt, plain);
  for (std::size_t offset = 1; offset < 8; ++offset) {
    SCOPED_TRACE(offset);
    std::vector<std::uint64_t> words(envelope.size() / 8 + 8);
    auto* at = reinterpret_cast<std::uint8_t*>(words.data()) + offset;
    std::memcpy(at, envelope.data(), envelope.size());
    std::uint8_t* shiftedSalt = at + envelope.size();
    std::memcpy(shiftedSalt, salt.data(), salt.size());
    StatusChain status;
    std::uint8_t* out = nullptr;
    std::size_t length = 0;
    DecryptEnvelope(at, envelope.size(), password.data(), password.size(), shiftedSalt, salt.size(),
                    &out, &length, status);
    ASSERT_EQ(status.code, 0);
    EXPECT_EQ(Bytes(out, out + length), plain);
    std::free(out);
  }
}

TEST(Envelope, SizeIsPlaintextPlusPaddingPlusVector) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 32},  {1, 32},  {15, 32}, {16, 48},
                                                       {17, 48}, {31, 48}, {32, 64}, {1000, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    EXPECT_EQ(EnvelopeSizeFor(c.first), c.second);
    EXPECT_EQ(Encrypt(ToBytes("pw"), ToBytes("salt"), Bytes(c.first, 0x5A)).size(), c.second);
  }
}

TEST(Envelope, EmptyPlaintextIsOneBlockOfPadding) {
  const Bytes envelope = Encrypt(ToBytes("pw"), ToBytes("salt"), Bytes());
  ASSERT_EQ(envelope.size(), 32u);
  const Bytes key = Key(ToBytes("pw"), ToBytes("salt"));
  CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(key.data(), key.size(), envelope.data());
  Bytes block(16);
  cipher.ProcessData(block.data(), envelope.data() + 16, 16);
  EXPECT_EQ(block, Bytes(16, 0x10));
}

TEST(Envelope, EveryEnvelopeHasItsOwnVector) {
  const Bytes a = Encrypt(ToBytes("pw"), ToBytes("salt"), ToBytes("same text"));
  const Bytes b = Encrypt(ToBytes("pw"), ToBytes("salt"), ToBytes("same text"));
  EXPECT_NE(Bytes(a.begin(), a.begin() + 16), Bytes(b.begin(), b.begin() + 16));
  EXPECT_NE(Bytes(a.begin() + 16, a.end()), Bytes(b.begin() + 16, b.end()));
}

TEST(Envelope, RoundTripsEveryLength) {
  struct Case {
    const char* why;
    Bytes password, salt;
  };
  const Case keys[] = {
      {"ordinary", ToBytes("secret"), ToBytes("0123456789abcdef")},
      {"empty password", Bytes(), ToBytes("salt")},
      {"empty salt", ToBytes("secret"), Bytes()},
      {"both empty", Bytes(), Bytes()},
      {"binary", Bytes{0, 255, 0, 1}, Bytes{0, 0, 0}},
  };
  for (const Case& k : keys) {
    for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 4096u}) {
      SCOPED_TRACE(std::string(k.why) + " length " + std::to_string(length));
      Bytes plain(length);
      for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 3);
      Bytes back;
      ASSERT_TRUE(Decrypt(Encrypt(k.password, k.salt, plain), k.password, k.salt, &back));
      EXPECT_EQ(back, plain);
      Bytes backInPlace;
      ASSERT_TRUE(
          Decrypt(EncryptInPlace(k.password, k.salt, plain), k.password, k.salt, &backInPlace));
      EXPECT_EQ(backInPlace, plain);
    }
  }
}

TEST(Envelope, InPlaceNeedsRoomForTheVector) {
  const Bytes password = ToBytes("pw");
  for (std::size_t length : {0u, 15u}) {
    SCOPED_TRACE(length);
    MallocBuffer buffer = MallocBuffer::Allocate(32);
    std::memset(buffer.Data(), 'x', 32);
    buffer.SetLength(length);
    StatusChain status;
    EncryptEnvelopeInPlace(buffer, password.data(), password.size(), nullptr, 0, status);
    EXPECT_EQ(status.code, -1);
    EXPECT_EQ(buffer.Length(), length);
    EXPECT_EQ(Bytes(buffer.Data(), buffer.Data() + 32), Bytes(32, 'x'));
  }
}

TEST(Envelope, RefusesMalformedLengths) {
  for (std::size_t length : {0u, 1u, 16u, 31u, 33u, 40u, 47u}) {
    SCOPED_TRACE(length);
    Bytes back;
    EXPECT_FALSE(Decrypt(Bytes(length, 0x11), ToBytes("pw"), ToBytes("salt"), &back));
  }
}

TEST(Envelope, RequiresEveryPaddingByteToHoldTheCount) {
  struct Case {
    const char* why;
    Bytes lastBlock;
    bool accepted;
    std::size_t plainLength;
  };
  auto block = [](std::uint8_t fill, std::size_t padCount, std::uint8_t pad) {
    Bytes b(16, fill);
    for (std::size_t i = 16 - padCount; i < 16; ++i) b[i] = pad;
    return b;
  };
  Bytes wrongFirst = block(0x10, 16, 0x10);
  wrongFirst[0] = 0x0F;
  Bytes wrongMiddle = block('x', 5, 5);
  wrongMiddle[13] = 4;
  const Case cases[] = {
      {"one byte of padding", block('x', 1, 1), true, 15},
      {"five bytes", block('x', 5, 5), true, 11},
      {"a whole block", block(0x10, 16, 0x10), true, 0},
      {"length byte 0", block('x', 1, 0), false, 0},
      {"length byte 17", block('x', 1, 17), false, 0},
      {"length byte 255", block('x', 1, 255), false, 0},
      {"a padding byte differs", wrongMiddle, false, 0},
      {"first byte of a whole padding block differs", wrongFirst, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Bytes padded(16, 'p');  // one block of text in front
    padded.insert(padded.end(), c.lastBlock.begin(), c.lastBlock.end());
    Bytes back;
    const bool ok = Decrypt(RawEnvelope(ToBytes("pw"), ToBytes("s"), padded), ToBytes("pw"),
                            ToBytes("s"), &back);
    EXPECT_EQ(ok, c.accepted);
    if (ok) {
      EXPECT_EQ(back.size(), 16 + c.plainLength);
    }
  }
}

TEST(Envelope, WrongPasswordOrSaltNeverYieldsThePlaintext) {
  const Bytes plain = ToBytes("-----BEGIN PRIVATE KEY-----");
  int refused = 0;
  for (int i = 0; i < 32; ++i) {
    const Bytes envelope = Encrypt(ToBytes("right"), ToBytes("salt"), plain);
    Bytes back;
    const Bytes password = ToBytes(i % 2 == 0 ? "wrong" : "right");
    const Bytes salt = ToBytes(i % 2 == 0 ? "salt" : "SALT");
    if (Decrypt(envelope, password, salt, &back)) {
      EXPECT_NE(back, plain);
    } else {
      ++refused;
    }
  }
  // With the full padding check a wrong key passes about once in 256 tries.
  EXPECT_GE(refused, 28);
}

TEST(Envelope, FailedStatusMakesBothCallsDoNothing) {
  const Bytes envelope = Encrypt(ToBytes("pw"), ToBytes("salt"), ToBytes("text"));
  std::uint8_t* sentinel = reinterpret_cast<std::uint8_t*>(0x1);
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "encrypt" : "decrypt");
    StatusChain status(-7);
    std::uint8_t* out = sentinel;
    std::size_t length = 99;
    if (which == 0) {
      EncryptEnvelope(nullptr, 0, nullptr, 0, envelope.data(), envelope.size(), &out, &length,
                      status);
    } else {
      DecryptEnvelope(envelope.data(), envelope.size(), nullptr, 0, nullptr, 0, &out, &length,
                      status);
    }
    EXPECT_EQ(status.code, -7);
    EXPECT_EQ(out, sentinel);
    EXPECT_EQ(length, 99u);
  }
}

TEST(Envelope, OversizedSecretsRaiseBeforeAnythingHappens) {
  const std::uint8_t byte = 0;
  const std::size_t huge = std::size_t{1} << 31;
  std::uint8_t* out = nullptr;
  std::size_t length = 0;
  StatusChain status;
  EXPECT_THROW(EncryptEnvelope(&byte, huge, &byte, 1, &byte, 1, &out, &length, status),
               zorv::qor::exception::OutOfRange);
  EXPECT_THROW(DecryptEnvelope(&byte, 32, &byte, 1, &byte, huge, &out, &length, status),
               zorv::qor::exception::OutOfRange);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(status.code, 0);
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
