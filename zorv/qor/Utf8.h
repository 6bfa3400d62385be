// UTF-8 to and from wide text for the request object: HTTP carries UTF-8,
// the plug-in's strings hold one code point per wchar_t. Pure functions;
// safe from several threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv::qor {

// Decodes UTF-8. Each byte that does not start a valid, shortest-form
// sequence of a code point up to U+10FFFF (surrogates excluded) becomes one
// U+FFFD, and decoding resumes at the next byte.
std::wstring DecodeUtf8(std::string_view text);

// Encodes count wide elements. An element that is not a Unicode scalar value
// (a surrogate, or above U+10FFFF) becomes U+FFFD.
std::string EncodeUtf8(const wchar_t* text, std::size_t count);

}  // namespace zorv::qor
