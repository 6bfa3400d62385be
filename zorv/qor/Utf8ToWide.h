// UTF-8 decoder of the 31-bit values of RFC 2279 (sequences of one to six
// bytes; surrogates and values above 0x10FFFF are decoded as they are). Works
// on byte ranges [first, last) and never reads a byte at or past the end of a
// range; independent of the process locale. Pure functions, safe from any
// thread.
//
// A sequence is invalid (exception::InvalidSequence, "Invalid UTF8 encoding
// sequence") when its lead byte is 0x80..0xC1, 0xFE or 0xFF, a following byte
// is not 0x80..0xBF, it is an overlong three-, four- or six-byte form (lead
// 0xE0 with second byte below 0xA0, 0xF0 below 0x90, 0xFC below 0x84), or it
// runs past the end of the range.
#pragma once

#include <cstdint>

#include "zorv/qor/StringBase.h"

namespace zorv::qor {

// Decodes the sequence starting at in (which must be before end). Returns its
// byte length (1 to 6) and stores its value in value unless validateOnly is
// set. Raises InvalidSequence; value is then unchanged.
std::uint32_t DecodeUtf8Sequence(wchar_t& value, const char* in, const char* end,
                                 bool validateOnly);

// Number of sequences in [first, last); 0 for an empty range or a null first.
// Raises InvalidSequence for any invalid or truncated sequence.
std::uint32_t CountUtf8CodePoints(const char* first, const char* last);

// Decodes sequences from in into [out, outEnd) until the input is used up or
// the output is full; in is advanced past what was decoded. Returns the
// number of elements written. A null out or an outEnd before out raises
// exception::InvalidArgument; a null in or an empty range decodes nothing.
// Raises InvalidSequence at an invalid sequence (in then points at it;
// elements before it have been written).
std::uint32_t Utf8ToWide(const char*& in, const char* inEnd, wchar_t* out, wchar_t* outEnd);

// As Utf8ToWide, but raises exception::BufferOverflow when input is left over.
void Utf8ToWideAll(const char* first, const char* last, wchar_t* out, wchar_t* outEnd);

// The whole range decoded into a new string (capacity = element count).
// Raises InvalidSequence.
WideString Utf8ToWideString(const char* first, const char* last);
WideString Utf8ToWideString(const NarrowString& utf8);

}  // namespace zorv::qor
