// The serialized form of WideString (the "Serialized form" members of
// StringBase.h): a little-endian 32-bit byte count and the UTF-8 bytes.
#include <cstddef>
#include <cstdint>

#include "zorv/qor/Exception.h"
#include "zorv/qor/SafeInteger.h"
#include "zorv/qor/StringBase.h"
#include "zorv/qor/Utf8ToWide.h"
#include "zorv/qor/WideToUtf8.h"

namespace zorv::qor {

namespace {
constexpr std::uint32_t kMaxSerializedText = 0xFFFFFFFBu;

void WriteCount(unsigned char* p, std::uint32_t n) {
  p[0] = static_cast<unsigned char>(n);
  p[1] = static_cast<unsigned char>(n >> 8);
  p[2] = static_cast<unsigned char>(n >> 16);
  p[3] = static_cast<unsigned char>(n >> 24);
}

std::uint32_t ReadCount(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
}  // namespace

template <>
std::uint32_t WideString::GetSerializedSize() const {
  std::uint64_t total = 0;
  for (const wchar_t* p = begin_; p < end_; ++p) {
    int length = EncodeUtf8Element(nullptr, nullptr, *p, true);
    total += length < 0 ? 1u : static_cast<std::uint32_t>(length);
  }
  if (total > kMaxSerializedText) detail::ThrowSafeIntegerOutOfRange();
  return static_cast<std::uint32_t>(total) + 4;
}

template <>
void WideString::Serialize(unsigned char*& cursor, unsigned char* end) const {
  std::uint32_t size = GetSerializedSize();
  if (cursor == nullptr || end == nullptr || cursor > end ||
      static_cast<std::size_t>(end - cursor) < size) {
    ZORV_THROW_UNLOCATED(exception::BufferOverflow());
  }
  WriteCount(cursor, size - 4);
  if (size > 4) {
    char* text = reinterpret_cast<char*>(cursor + 4);
    WideToUtf8All(begin_, end_, text, text + (size - 4));
  }
  cursor += size;
}

template <>
void WideString::Serialize(char*& cursor, char* end) const {
  auto* p = reinterpret_cast<unsigned char*>(cursor);
  Serialize(p, reinterpret_cast<unsigned char*>(end));
  cursor = reinterpret_cast<char*>(p);
}

template <>
void WideString::Deserialize(const unsigned char*& cursor, const unsigned char* end) {
  if (cursor == nullptr || end == nullptr || cursor > end || end - cursor < 4) {
    ZORV_THROW_UNLOCATED(exception::DeserializationError());
  }
  std::uint32_t n = ReadCount(cursor);
  if (n == 0) {
    ApplyCapacityRule(0);
    SetLength(0);
    cursor += 4;
    return;
  }
  if (static_cast<std::size_t>(end - cursor) - 4 < n)
    ZORV_THROW_UNLOCATED(exception::DeserializationError());
  const char* text = reinterpret_cast<const char*>(cursor + 4);
  std::uint32_t count = CountUtf8CodePoints(text, text + n);
  ApplyCapacityRule(count);
  Utf8ToWideAll(text, text + n, begin_, begin_ + count);
  SetLength(count);
  cursor += 4 + static_cast<std::size_t>(n);
}

template <>
void WideString::Deserialize(const char*& cursor, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(cursor);
  Deserialize(p, reinterpret_cast<const unsigned char*>(end));
  cursor = reinterpret_cast<const char*>(p);
}

}  // namespace zorv::qor
