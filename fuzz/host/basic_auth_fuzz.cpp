// The Basic credentials parser. Any header value either is refused or gives a
// user without ':' whose credentials, encoded again, parse to the same user
// and password; and any user (without ':') and password, encoded, parse back
// unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/BasicAuth.h"
#include "zorv/qor/Base64.h"

using namespace ws::platform::runtime;
using zorv::qor::Base64Encode;
using zorv::qor::Base64Standard;

namespace {

void ExpectParsesTo(const std::string& user, const std::string& password) {
  const std::string joined = user + ":" + password;
  const std::string header = "Basic " + Base64Encode(joined.data(), joined.size(), Base64Standard);
  const std::optional<Credentials> parsed = ParseBasicAuthorization(header);
  if (!parsed || parsed->user != user || parsed->password != password) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const std::optional<Credentials> parsed = ParseBasicAuthorization(input)) {
    if (parsed->user.find(':') != std::string::npos) std::abort();
    ExpectParsesTo(parsed->user, parsed->password);
  }
  const std::size_t colon = input.find(':');
  if (colon != std::string_view::npos) {
    ExpectParsesTo(std::string(input.substr(0, colon)), std::string(input.substr(colon + 1)));
  }
  return 0;
}
