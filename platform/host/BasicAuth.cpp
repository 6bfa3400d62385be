/*
 * Turns the value of an Authorization header into a user and password, and looks after the memory
 * that holds the password. Parsing trims blanks, checks the scheme, decodes the token and splits
 * it at the first colon. Credentials can be moved but not copied.
 */
#include "platform/host/BasicAuth.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/users/PasswordHash.h"
#include "zorv/qor/Ascii.h"

namespace ws::platform::runtime {

// explicit_bzero is used because a plain memset just before clear could be dropped as a dead
// store. The zeroing comes first, while size still gives the number of bytes.
void Wipe(std::string& text) {
  if (!text.empty()) explicit_bzero(text.data(), text.size());
  text.clear();
}

Credentials::Credentials(Credentials&& other) noexcept
    : user(std::move(other.user)), password(std::move(other.password)) {
  Wipe(other.password);
}

Credentials& Credentials::operator=(Credentials&& other) noexcept {
  // Without this test, a self-move would wipe the password it is meant to keep.
  if (this != &other) {
    // The old password goes first, since the move below may release or hand over its buffer.
    Wipe(password);
    user = std::move(other.user);
    password = std::move(other.password);
    Wipe(other.password);
  }
  return *this;
}

Credentials::~Credentials() { Wipe(password); }

std::optional<Credentials> ParseBasicAuthorization(std::string_view headerValue) {
  auto isBlank = [](char c) { return c == ' ' || c == '\t'; };
  while (!headerValue.empty() && isBlank(headerValue.front())) headerValue.remove_prefix(1);
  while (!headerValue.empty() && isBlank(headerValue.back())) headerValue.remove_suffix(1);
  constexpr std::string_view kScheme = "basic";
  // The size test also guards the index in the last condition: "Basic" alone has 5 characters, so
  // headerValue[5] would be past its end.
  if (headerValue.size() <= kScheme.size() ||
      !zorv::qor::StartsWithNoCaseAscii(headerValue, kScheme) ||
      !isBlank(headerValue[kScheme.size()]))
    return std::nullopt;
  std::string_view token = headerValue.substr(kScheme.size());
  while (!token.empty() && isBlank(token.front())) token.remove_prefix(1);

  std::vector<std::uint8_t> decoded;
  bool ok = zorv::platform::users::DecodeBase64(token, decoded);
  std::optional<Credentials> result;
  if (ok) {
    auto colon = std::find(decoded.begin(), decoded.end(), static_cast<std::uint8_t>(':'));
    if (colon != decoded.end()) {
      result.emplace();
      result->user.assign(decoded.begin(), colon);
      // Reserved up front so that assign does not reallocate. The count includes the colon, one
      // byte more than the password needs.
      result->password.reserve(static_cast<std::size_t>(decoded.end() - colon));
      result->password.assign(colon + 1, decoded.end());
    }
  }
  // Reached on failure as well as success, because the buffer may hold the password in either
  // case.
  if (!decoded.empty()) explicit_bzero(decoded.data(), decoded.size());
  return result;
}

}  // namespace ws::platform::runtime
