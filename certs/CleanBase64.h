// Fast decoding of clean Base64 text (RFC 4648, standard or URL-safe
// alphabet): bundles arrive as megabytes of it. Only text whose every
// character is in the alphabet and whose only '=' are one or two padding
// characters at its end is decoded; for anything else the function gives up
// and the caller uses the service's general codec with its exact rules for
// bad input. Pure function, safe from any thread.
#ifndef CERTS_CLEANBASE64_H
#define CERTS_CLEANBASE64_H

#include <cstddef>
#include <cstdint>

namespace ws::runtime::sysAdmin {

// Decodes [begin, end) into out[0, length) and returns true when the text is
// clean and decodes to exactly length bytes. Returns false otherwise; out may
// then hold partial output.
bool DecodeCleanBase64(const char* begin, const char* end, bool urlSafe, std::uint8_t* out,
                       std::size_t length);

// Decodes clean text[0, textLength) over itself: on success the bytes are at
// text[0, *length) and true is returned. Returns false for text that is not
// clean; text may then be partly overwritten.
bool DecodeCleanBase64InPlace(char* text, std::size_t textLength, bool urlSafe,
                              std::size_t* length);

}  // namespace ws::runtime::sysAdmin

#endif  // CERTS_CLEANBASE64_H
