// Conversion of text between the two StringBase flavours (bytes in the
// current locale's character set, and wide wchar_t code points), the job
// StringBase's converting constructors and appends hand over. Pure
// functions; safe from several threads.
#pragma once

#include <cstdint>

namespace zorv::qor {

// Elements of the To flavour that converting count elements of the other
// one may need: no character set yields more wide elements than bytes, and
// no wide element more than four bytes. Raises exception::OutOfRange when
// that does not fit 32 bits.
std::uint32_t ConvertedRoomForNarrow(std::uint32_t wideCount);
inline std::uint32_t ConvertedRoomForWide(std::uint32_t narrowCount) { return narrowCount; }

// Converts text[0, count) into out, which has room for the converted room
// above (ConvertedRoomFor...), and returns the end written (no terminator
// added). ASCII text is copied as it is, which every character set encodes
// as itself (and spares the converter's process-wide lock); other text goes
// through osdep::IConv, where input the character set cannot represent
// becomes one '?' per input element. Raises exception::InvalidLocale when
// the converter cannot be opened; out is then partly written.
wchar_t* ConvertFlavour(const char* text, std::uint32_t count, wchar_t* out, wchar_t* outEnd);
char* ConvertFlavour(const wchar_t* text, std::uint32_t count, char* out, char* outEnd);

}  // namespace zorv::qor
