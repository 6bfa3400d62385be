// JSON string literals for the replies of the runtime and the host, and for
// clients that print JSON. Pure function; safe from several threads.
#pragma once

#include <string>

namespace ws::platform::runtime {

// text as a JSON string literal: quotes, backslashes and control characters
// (and DEL) escaped, every other byte copied (UTF-8 stays UTF-8).
std::string JsonString(const std::string& text);

}  // namespace ws::platform::runtime
