// JSON text for the replies the plug-in writes itself (the change history).
// Pure functions; safe from several threads.
#pragma once

#include <string>
#include <string_view>

namespace ws::runtime::sysAdmin {

// Appends text to out as a JSON string literal: quotes, backslashes and
// control characters (and DEL) escaped; valid UTF-8 copied; each byte that
// is not part of a valid UTF-8 sequence (overlong forms, surrogates and
// values above U+10FFFF included) written as \ufffd, so the result is always
// valid JSON in UTF-8.
void AppendJsonString(std::string& out, std::string_view text);

}  // namespace ws::runtime::sysAdmin
