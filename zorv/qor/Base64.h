// Base64 text to bytes and back (RFC 4648: section 4 for the standard
// alphabet, section 5 for the URL- and file-safe one). Clients send raw
// bytes (encrypted keys, salts, bundles) in this form; bundles arrive as
// megabytes of it, so clean text takes a fast path, and anything else the
// exact rules of Base64Decode.
// Pure functions without shared state: safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

namespace zorv::qor {

enum Base64Alphabet : int {
  Base64Standard = 0,  // '+' and '/' for 62 and 63; '-' and '_' are invalid
  Base64UrlSafe = 1,   // '-' and '_' for 62 and 63; '+' and '/' are invalid
};

// Returned by Base64DecodedLength for a text that cannot be Base64.
inline constexpr std::size_t kBase64InvalidLength = std::numeric_limits<std::size_t>::max();

// The number of bytes the text [begin, end) decodes to, judged by its length
// and its last two characters only: 0 for the empty text;
// kBase64InvalidLength when the length is not a multiple of 4 (padding with
// '=' is required) or the second-last character is '=' and the last is not;
// otherwise length / 4 * 3, less 2 for a text ending in "==" and less 1 for
// one ending in a single '='. The other characters are not looked at.
std::size_t Base64DecodedLength(const char* begin, const char* end);

// Decodes the text [textBegin, textEnd) into [outBegin, outEnd).
// Returns 0 when the output range was written exactly full, -1 otherwise.
// Fails without writing when the text is empty, its length is not a multiple
// of 4, the output range is empty or shorter than Base64DecodedLength.
// Characters are read up to the first '=' (the rest is not looked at); a
// character outside the alphabet of mode (space and line breaks included)
// stops decoding at once with -1, leaving the bytes of the groups decoded
// before it in the output and the rest untouched. The spare low bits of the
// last character of a short final group are ignored. Never writes past
// outEnd.
int Base64Decode(const char* textBegin, const char* textEnd, unsigned char* outBegin,
                 unsigned char* outEnd, Base64Alphabet mode);

// The fast path for clean text: decodes [begin, end) into out[0, length) and
// returns true when every character is in the alphabet of mode, the only
// '=' are one or two padding characters at the end and the text decodes to
// exactly length bytes. Returns false otherwise; out may then hold partial
// output.
bool Base64DecodeClean(const char* begin, const char* end, Base64Alphabet mode, std::uint8_t* out,
                       std::size_t length);

// Decodes clean text[0, textLength) over itself: on success the bytes are at
// text[0, *length) and true is returned. Returns false for text that is not
// clean; text may then be partly overwritten.
bool Base64DecodeCleanInPlace(char* text, std::size_t textLength, Base64Alphabet mode,
                              std::size_t* length);

// Decodes [begin, end) into out[0, length), where length is its
// Base64DecodedLength (neither 0 nor invalid), never failing: clean text on
// the fast path, any other by the rules of Base64Decode, the bytes a failed
// decoding did not reach set to 0.
void Base64DecodeBytes(const char* begin, const char* end, Base64Alphabet mode, std::uint8_t* out,
                       std::size_t length);

// The bytes of text, never failing: empty when Base64DecodedLength is 0 or
// invalid; otherwise exactly that many bytes (Base64DecodeBytes).
std::string Base64DecodeString(const std::string& text, Base64Alphabet mode);

// The padded Base64 text of length bytes at data in the alphabet of mode.
std::string Base64Encode(const void* data, std::size_t length, Base64Alphabet mode);

}  // namespace zorv::qor
