// UTF-8 encoder of 31-bit element values (RFC 2279, one to six bytes per
// element); elements of 0x80000000 and above (read as unsigned 32-bit) are not
// encodable and become one '?' byte in the range encoders. Never writes at or
// past the end of the output range; independent of the process locale. Pure
// functions, safe from any thread.
#pragma once

#include <cstdint>

#include "zorv/qor/StringBase.h"

namespace zorv::qor {

// Encodes value at out. Returns the byte length (1 to 6), -1 when value is not
// encodable, -2 when [out, outEnd) has no room for the whole sequence (nothing
// is written then). With sizeOnly set nothing is written and the room is not
// looked at.
int EncodeUtf8Element(char* out, char* outEnd, wchar_t value, bool sizeOnly);

// Sum of the encoded lengths of [first, last), counting 1 for an element that
// is not encodable. Before an addition would take the sum above limit, the
// sum so far is returned. 0 for an empty range or a null first.
std::uint32_t CountUtf8Bytes(const wchar_t* first, const wchar_t* last, std::uint32_t limit);

// Encodes elements from in into [out, outEnd) while input and room are left;
// an element whose sequence does not fit the remaining room stops the loop.
// in is advanced past what was encoded. Returns the number of bytes written.
// A null out or an outEnd before out raises exception::InvalidArgument; a
// null in, an empty input or an empty output range writes nothing.
std::uint32_t WideToUtf8(const wchar_t*& in, const wchar_t* inEnd, char* out, char* outEnd);

// As WideToUtf8, but raises exception::BufferOverflow when input is left over.
void WideToUtf8All(const wchar_t* first, const wchar_t* last, char* out, char* outEnd);

// The whole string encoded into a new byte string (capacity = byte count).
// Raises exception::OutOfRange when the encoded form exceeds 0xFFFFFFFF bytes.
NarrowString WideToUtf8String(const WideString& text);

}  // namespace zorv::qor
