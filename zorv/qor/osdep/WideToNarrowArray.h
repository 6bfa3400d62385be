// Conversion of a terminated wide text into a plain byte array in a named
// encoding, for replies that leave as raw bytes. Each call opens and closes
// its own converter (osdep::IConv); safe from any thread.
#pragma once

namespace zorv::qor::osdep {

// Returns a new[]-allocated, 0-terminated array holding text converted from
// "wchar_t" to encodingName ("" is the current locale's character set); the
// caller releases it with delete[]. A null or empty text gives a one-byte
// array holding 0. Characters the encoding cannot represent become '?'. The
// array is sized 4 x the element count + 1 (exception::OutOfRange when that
// does not fit 32 bits). Raises exception::InvalidLocale when no converter
// exists for the name; nothing is left allocated then.
char* WideToNarrowArray(const wchar_t* text, const char* encodingName);

}  // namespace zorv::qor::osdep
