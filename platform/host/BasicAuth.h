// HTTP Basic credentials (RFC 7617) as wshost receives them. The password
// buffer is wiped when the object goes. Safe from several threads (no state).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ws::platform::runtime {

struct Credentials {
  Credentials() = default;
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;
  Credentials(Credentials&& other) noexcept;
  Credentials& operator=(Credentials&& other) noexcept;
  ~Credentials();

  std::string user;
  std::string password;  // the bytes as sent, wiped on destruction
};

// Parses an Authorization header value "Basic <standard Base64 of
// user:password>" (scheme without regard to case, blanks around the token
// allowed). Returns nothing for another scheme, Base64 that does not decode
// strictly, or decoded text without ':'. The user is the text before the
// first ':', the password everything after it (possibly empty).
std::optional<Credentials> ParseBasicAuthorization(std::string_view headerValue);

// Overwrites the bytes of text with zeros in a way the compiler keeps.
void Wipe(std::string& text);

}  // namespace ws::platform::runtime
