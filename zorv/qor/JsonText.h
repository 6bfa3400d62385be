// JSON string literals for every reply and client that writes JSON: the
// plug-in's own replies, the runtime's and the host's, and the clients'
// output. Pure functions; safe from several threads.
#pragma once

#include <string>
#include <string_view>

namespace zorv::qor {

// Appends text to out as a JSON string literal: quotes, backslashes and
// control characters (and DEL) escaped; valid UTF-8 copied; each byte that
// is not part of a valid UTF-8 sequence (overlong forms, surrogates and
// values above U+10FFFF included) written as \ufffd, so the result is always
// valid JSON in UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

// text as a JSON string literal, as AppendJsonString writes it.
std::string JsonString(std::string_view text);

}  // namespace zorv::qor
