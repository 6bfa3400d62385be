#include "zorv/qor/WideToUtf8.h"

#include "zorv/qor/Exception.h"
#include "zorv/qor/NumericCast.h"

namespace zorv::qor {

int EncodeUtf8Element(char* out, char* outEnd, wchar_t value, bool sizeOnly) {
  std::uint32_t v = static_cast<std::uint32_t>(value);
  int length = 0;
  unsigned char lead = 0;
  if (v <= 0x7F) {
    length = 1;
  } else if (v <= 0x7FF) {
    length = 2;
    lead = 0xC0;
  } else if (v <= 0xFFFF) {
    length = 3;
    lead = 0xE0;
  } else if (v <= 0x1FFFFF) {
    length = 4;
    lead = 0xF0;
  } else if (v <= 0x3FFFFFF) {
    length = 5;
    lead = 0xF8;
  } else if (v <= 0x7FFFFFFF) {
    length = 6;
    lead = 0xFC;
  } else {
    return -1;
  }
  if (sizeOnly) return length;
  if (out == nullptr || outEnd == nullptr || outEnd < out || outEnd - out < length) return -2;
  auto* p = reinterpret_cast<unsigned char*>(out);
  for (int i = length - 1; i > 0; --i) {
    p[i] = static_cast<unsigned char>(0x80 | (v & 0x3F));
    v >>= 6;
  }
  p[0] = static_cast<unsigned char>(lead + v);
  return length;
}

std::uint32_t CountUtf8Bytes(const wchar_t* first, const wchar_t* last, std::uint32_t limit) {
  if (first == nullptr || last == nullptr || last <= first) return 0;
  std::uint32_t sum = 0;
  for (const wchar_t* p = first; p < last; ++p) {
    int length = EncodeUtf8Element(nullptr, nullptr, *p, true);
    std::uint32_t add = length < 0 ? 1u : static_cast<std::uint32_t>(length);
    if (add > limit - sum) return sum;
    sum += add;
  }
  return sum;
}

std::uint32_t WideToUtf8(const wchar_t*& in, const wchar_t* inEnd, char* out, char* outEnd) {
  if (out == nullptr || outEnd < out) ZORV_THROW(exception::InvalidArgument());
  if (in == nullptr || inEnd == nullptr || inEnd <= in || outEnd == out) return 0;
  char* cursor = out;
  while (in < inEnd && cursor < outEnd) {
    int length = EncodeUtf8Element(cursor, outEnd, *in, false);
    if (length == -1) {
      *cursor = '?';
      length = 1;
    } else if (length == -2) {
      break;
    }
    cursor += length;
    ++in;
  }
  return static_cast<std::uint32_t>(cursor - out);
}

void WideToUtf8All(const wchar_t* first, const wchar_t* last, char* out, char* outEnd) {
  const wchar_t* in = first;
  WideToUtf8(in, last, out, outEnd);
  if (in != nullptr && last != nullptr && in < last) ZORV_THROW(exception::BufferOverflow());
}

NarrowString WideToUtf8String(const WideString& text) {
  std::uint64_t total = 0;
  for (const wchar_t* p = text.Begin(); p < text.End(); ++p) {
    int length = EncodeUtf8Element(nullptr, nullptr, *p, true);
    total += length < 0 ? 1u : static_cast<std::uint32_t>(length);
  }
  NarrowString result(NumericCast<std::uint32_t>(total), '\0');
  if (total != 0) WideToUtf8All(text.Begin(), text.End(), result.Begin(), result.End());
  return result;
}

}  // namespace zorv::qor
