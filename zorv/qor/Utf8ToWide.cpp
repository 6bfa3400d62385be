#include "zorv/qor/Utf8ToWide.h"

#include <cstdlib>

#include "zorv/qor/Exception.h"

namespace zorv::qor {

namespace {
bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }
}  // namespace

std::uint32_t DecodeUtf8Sequence(wchar_t& value, const char* in, const char* end,
                                 bool validateOnly) {
  const auto* p = reinterpret_cast<const unsigned char*>(in);
  const auto* limit = reinterpret_cast<const unsigned char*>(end);
  if (p == nullptr || p >= limit) ZORV_THROW(exception::InvalidSequence());
  unsigned char b0 = p[0];
  std::uint32_t length = 0;
  std::uint32_t result = 0;
  unsigned char minSecond = 0x80;
  if (b0 <= 0x7F) {
    length = 1;
    result = b0;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
    result = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    result = b0 & 0x0Fu;
    if (b0 == 0xE0) minSecond = 0xA0;
  } else if (b0 >= 0xF0 && b0 <= 0xF7) {
    length = 4;
    result = b0 & 0x07u;
    if (b0 == 0xF0) minSecond = 0x90;
  } else if (b0 >= 0xF8 && b0 <= 0xFB) {
    length = 5;
    result = b0 & 0x03u;
    if (b0 == 0xF8) minSecond = 0x88;
  } else if (b0 == 0xFC || b0 == 0xFD) {
    length = 6;
    result = b0 & 0x01u;
    if (b0 == 0xFC) minSecond = 0x84;
  } else {
    ZORV_THROW(exception::InvalidSequence());
  }
  if (static_cast<std::size_t>(limit - p) < length) ZORV_THROW(exception::InvalidSequence());
  for (std::uint32_t i = 1; i < length; ++i) {
    unsigned char b = p[i];
    if (!IsContinuation(b) || (i == 1 && b < minSecond)) ZORV_THROW(exception::InvalidSequence());
    result = (result << 6) | (b & 0x3Fu);
  }
  if (!validateOnly) value = static_cast<wchar_t>(result);
  return length;
}

std::uint32_t CountUtf8CodePoints(const char* first, const char* last) {
  if (first == nullptr || last == nullptr || last <= first) return 0;
  std::uint32_t count = 0;
  wchar_t ignored = 0;
  for (const char* p = first; p < last; ++count) {
    p += DecodeUtf8Sequence(ignored, p, last, true);
  }
  return count;
}

std::uint32_t Utf8ToWide(const char*& in, const char* inEnd, wchar_t* out, wchar_t* outEnd) {
  if (out == nullptr || outEnd < out) ZORV_THROW(exception::InvalidArgument());
  if (in == nullptr || inEnd == nullptr || inEnd <= in || outEnd == out) return 0;
  wchar_t* cursor = out;
  while (in < inEnd && cursor < outEnd) {
    wchar_t value = 0;
    in += DecodeUtf8Sequence(value, in, inEnd, false);
    *cursor++ = value;
  }
  return static_cast<std::uint32_t>(cursor - out);
}

void Utf8ToWideAll(const char* first, const char* last, wchar_t* out, wchar_t* outEnd) {
  const char* in = first;
  Utf8ToWide(in, last, out, outEnd);
  if (in != nullptr && last != nullptr && in < last) ZORV_THROW(exception::BufferOverflow());
}

WideString Utf8ToWideString(const char* first, const char* last) {
  std::uint32_t count = CountUtf8CodePoints(first, last);
  WideString result(count, L'\0');
  if (count != 0) Utf8ToWideAll(first, last, result.Begin(), result.End());
  return result;
}

WideString Utf8ToWideString(const NarrowString& utf8) {
  return Utf8ToWideString(utf8.Begin(), utf8.End());
}

}  // namespace zorv::qor
