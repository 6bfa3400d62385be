/*
 * Runs ParseBasicAuthorization over one table of accepted and rejected header values. Each row
 * gives the header, whether it must parse, and the user and password expected then.
 */
#include "platform/host/BasicAuth.h"

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

// In rejected rows the user and password are placeholders that are not compared. The row for a bad
// length drops the last of 16 token characters, and 15 is no multiple of four.
TEST(BasicAuth, Table) {
  struct Case {
    const char* header;
    bool ok;
    const char* user;
    const char* password;
    const char* why;
  } cases[] = {
      {"Basic YWRtaW46c2VjcmV0", true, "admin", "secret", "RFC 7617 form"},
      {"basic   YWRtaW46c2VjcmV0  ", true, "admin", "secret", "scheme case, blanks"},
      {"Basic YWRtaW46YTpiOmM=", true, "admin", "a:b:c", "password keeps later colons"},
      {"Basic YWRtaW46", true, "admin", "", "empty password"},
      {"Basic OnB3", true, "", "pw", "empty user"},
      {"Basic YWRtaW4=", false, "", "", "no colon"},
      {"Basic YWRtaW46c2VjcmV0!", false, "", "", "not Base64"},
      {"Basic YWRtaW46c2VjcmV", false, "", "", "bad length"},
      {"Bearer YWRtaW46c2VjcmV0", false, "", "", "other scheme"},
      {"BasicYWRtaW46c2VjcmV0", false, "", "", "no blank after the scheme"},
      {"Basic", false, "", "", "no token"},
      {"", false, "", "", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::optional<Credentials> got = ParseBasicAuthorization(c.header);
    // Must be an ASSERT: going on after a mismatch could dereference an empty optional.
    ASSERT_EQ(got.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(got->user, c.user);
      EXPECT_EQ(got->password, c.password);
    }
  }
}

}  // namespace
}  // namespace ws::platform::runtime
