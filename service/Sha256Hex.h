// SHA-256 digests as 64 lower-case hexadecimal digits: the versions of
// configuration files and the digests of imported files in the journal.
// Pure function; safe from several threads.
#pragma once

#include <string>
#include <string_view>

namespace ws::runtime::sysAdmin {

// The SHA-256 of bytes (FIPS 180-4) in lower-case hexadecimal.
std::string Sha256Hex(std::string_view bytes);

}  // namespace ws::runtime::sysAdmin
