// Base64 in both alphabets. The bytes encode and decode back; the text, taken
// as Base64, decodes by the fast clean-text decoder only where the general
// codec decodes it to the same bytes, and every clean text the general codec
// decodes is decoded by the fast one too (in place as well).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "zorv/qor/Base64.h"

using namespace zorv::qor;

namespace {

bool InAlphabet(char c, bool urlSafe) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return urlSafe ? (c == '-' || c == '_') : (c == '+' || c == '/');
}

// Every character in the alphabet but one or two '=' at the end.
bool IsClean(const std::string& text, bool urlSafe) {
  std::size_t end = text.size();
  for (int i = 0; i < 2 && end > 0 && text[end - 1] == '='; ++i) --end;
  for (std::size_t i = 0; i < end; ++i) {
    if (!InAlphabet(text[i], urlSafe)) return false;
  }
  return true;
}

void CheckEncoder(const std::uint8_t* data, std::size_t size, Base64Alphabet mode) {
  const std::string text = Base64Encode(data, size, mode);
  if (text.size() != (size + 2) / 3 * 4) std::abort();
  if (!IsClean(text, mode == Base64UrlSafe)) std::abort();
  const std::size_t length = Base64DecodedLength(text.data(), text.data() + text.size());
  if (length != size) std::abort();
  if (size == 0) return;
  std::vector<unsigned char> out(size);
  if (Base64Decode(text.data(), text.data() + text.size(), out.data(), out.data() + size, mode) !=
      0)
    std::abort();
  if (std::memcmp(out.data(), data, size) != 0) std::abort();
  if (Base64DecodeString(text, mode) != std::string(reinterpret_cast<const char*>(data), size))
    std::abort();
}

void CheckDecoders(const std::string& text, Base64Alphabet mode) {
  const bool urlSafe = mode == Base64UrlSafe;
  const std::size_t length = Base64DecodedLength(text.data(), text.data() + text.size());
  bool general = false;
  std::vector<unsigned char> expected;
  if (length != kBase64InvalidLength && length > 0) {
    // One guard byte after the output: the codec must not write past its end.
    expected.assign(length + 1, 0xA5);
    general = Base64Decode(text.data(), text.data() + text.size(), expected.data(),
                           expected.data() + length, mode) == 0;
    if (expected[length] != 0xA5) std::abort();
    expected.resize(length);
  }
  const std::size_t room = text.size() / 4 * 3;
  for (std::size_t want : {length, room}) {
    if (want == kBase64InvalidLength) continue;
    std::vector<std::uint8_t> out(want + 1, 0x5A);
    const bool clean =
        Base64DecodeClean(text.data(), text.data() + text.size(), mode, out.data(), want);
    if (out[want] != 0x5A) std::abort();
    if (clean && !text.empty()) {
      if (!general || want != length || std::memcmp(out.data(), expected.data(), length) != 0)
        std::abort();
    }
    if (!clean && general && want == length && IsClean(text, urlSafe)) std::abort();
  }
  std::string copy = text;
  std::size_t inPlace = 0;
  if (Base64DecodeCleanInPlace(&copy[0], copy.size(), mode, &inPlace) && !text.empty()) {
    if (!general || inPlace != length || std::memcmp(copy.data(), expected.data(), length) != 0)
      std::abort();
  } else if (general && IsClean(text, urlSafe) && !text.empty()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (Base64Alphabet mode : {Base64Standard, Base64UrlSafe}) {
    CheckEncoder(data, size, mode);
    CheckDecoders(text, mode);
  }
  return 0;
}
