// IConv: character-set conversion with iconv. Each call opens its own
// converter and closes it before returning, so calls in different threads
// share no state. Encoding names are iconv names; "" is the character set of
// the process's current locale and "wchar_t" the platform's 4-byte wide
// characters.
//
// Malformed input never fails the call: when iconv cannot convert (an
// invalid or incomplete sequence, or a character that does not fit the room
// left) one '?' is written in the output's element width, while room is
// left, and one input element (a byte of narrow input, a wchar_t of wide
// input) is skipped. Output is never written at or past outLimit.
#pragma once

namespace zorv::qor::osdep {

class IConv {
 public:
  // Converts the bytes [first, last) from fromName to toName (a wide
  // encoding, normally "wchar_t") into elements from out, never at or past
  // outLimit. Returns the end of what was written. Raises
  // exception::InvalidLocale when iconv_open rejects the pair of names.
  static wchar_t* Convert(const char* first, const char* last, const char* fromName, wchar_t* out,
                          wchar_t* outLimit, const char* toName);
  // The same for wchar_t input (fromName normally "wchar_t") and byte output.
  static char* Convert(const wchar_t* first, const wchar_t* last, const char* fromName, char* out,
                       char* outLimit, const char* toName);
};

}  // namespace zorv::qor::osdep
