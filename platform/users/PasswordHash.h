// Stored password hashes: "$1$<salt>$<hash>", both parts in standard Base64
// with padding, the hash being PBKDF2-HMAC-SHA256(password, salt, 10000
// iterations, 32 bytes) over a 16-byte random salt.
// Thread safety: the functions keep no state and may run on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorv::platform::users {

constexpr std::size_t kPasswordSaltSize = 16;
constexpr std::size_t kPasswordHashSize = 32;
constexpr unsigned kPasswordHashIterations = 10000;

// The hash text of password under a fresh random salt. Throws
// zorv::qor::osdep::PosixError when the system's random source fails.
std::string MakePasswordHash(std::string_view password);

// The hash text of password under the given salt of kPasswordSaltSize bytes.
std::string MakePasswordHash(std::string_view password, const std::uint8_t* salt);

// Splits a hash text into its decoded salt and hash. Returns false, leaving
// both out-parameters unchanged, unless the text is exactly "$1$", the salt in
// canonical standard Base64 of kPasswordSaltSize bytes, "$", and the hash in
// canonical standard Base64 of kPasswordHashSize bytes.
bool ParsePasswordHash(std::string_view text, std::vector<std::uint8_t>& salt,
                       std::vector<std::uint8_t>& hash);

// True when password matches the hash text. A text that does not parse
// matches no password; the key derivation runs all the same, so the time
// taken does not tell a malformed or absent entry from a wrong password. The
// hashes are compared in constant time.
bool CheckPasswordHash(std::string_view text, std::string_view password);

// Standard Base64 with padding, and its strict inverse: returns false for a
// text of invalid length, a character outside the alphabet, misplaced padding
// or non-zero unused bits, leaving out unchanged.
std::string EncodeBase64(const std::uint8_t* data, std::size_t size);
bool DecodeBase64(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace zorv::platform::users
