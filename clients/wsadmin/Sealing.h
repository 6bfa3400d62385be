// What wsadmin seals and encodes for the controller: a secret encrypted
// under the login password and the user's hash salt (the certificate
// envelope), and the Base64 forms the controller's forms and replies use.
// Pure functions; safe on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace wsadmin {

// plain encrypted under password and salt in the certificate envelope.
// Raises std::bad_alloc when memory runs out.
std::vector<std::uint8_t> Seal(const std::string& password, const std::vector<std::uint8_t>& salt,
                               const std::string& plain);

// bytes in Base64's URL-safe alphabet, as form and query values carry them.
std::string Base64Url(const std::vector<std::uint8_t>& bytes);

// A salt the controller sent in the standard alphabet, decoded. Raises a
// refusal CommandFailure when text is not Base64.
std::vector<std::uint8_t> DecodeStandardBase64(const std::string& text);

}  // namespace wsadmin
