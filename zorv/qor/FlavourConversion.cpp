#include "zorv/qor/FlavourConversion.h"

#include "zorv/qor/SafeInteger.h"
#include "zorv/qor/osdep/IConv.h"

namespace zorv::qor {
namespace {

// Encoding names of the flavours: the locale's set for bytes, "wchar_t" for
// wide elements.
template <typename Char>
const char* EncodingName() {
  return sizeof(Char) == 1 ? "" : "wchar_t";
}

// Copies text[0, count) to out when it is all ASCII and returns the end
// written; returns null (out partly written) at the first other element.
template <typename To, typename From>
To* CopyAscii(const From* text, std::uint32_t count, To* out) {
  for (std::uint32_t i = 0; i < count; ++i) {
    // Negative elements (bytes from 0x80 up) become large here as well.
    const auto value = static_cast<std::uint32_t>(text[i]);
    if (value >= 0x80) return nullptr;
    out[i] = static_cast<To>(value);
  }
  return out + count;
}

template <typename To, typename From>
To* Convert(const From* text, std::uint32_t count, To* out, To* outEnd) {
  if (To* copied = CopyAscii(text, count, out)) return copied;
  return osdep::IConv::Convert(text, text + count, EncodingName<From>(), out, outEnd,
                               EncodingName<To>());
}

}  // namespace

std::uint32_t ConvertedRoomForNarrow(std::uint32_t wideCount) { return SafeMultiply(wideCount, 4); }

wchar_t* ConvertFlavour(const char* text, std::uint32_t count, wchar_t* out, wchar_t* outEnd) {
  return Convert(text, count, out, outEnd);
}

char* ConvertFlavour(const wchar_t* text, std::uint32_t count, char* out, char* outEnd) {
  return Convert(text, count, out, outEnd);
}

}  // namespace zorv::qor
