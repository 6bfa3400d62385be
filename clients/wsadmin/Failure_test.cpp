/*
 * Runs small commands that raise one kind of exception each, and compares the returned status and
 * the exact text written. No controller or network is needed.
 */
#include "clients/wsadmin/Failure.h"

#include <functional>
#include <new>
#include <sstream>

#include <gtest/gtest.h>

#include "clients/wsadmin/Http.h"
#include "clients/wsadmin/Json.h"

namespace wsadmin {
namespace {

TEST(Failure, EachRaisedKindExitsWithItsStatusAndMessage) {
  struct Case {
    const char* reason;
    std::function<void()> command;
    int status;
    const char* err;
  };
  // The "late" case uses a status that no handler assigns by itself, so it shows that the
  // failure's own number is passed on. JsonError and bad_alloc both reach the general handler; the
  // text of the latter is the standard library's.
  const Case cases[] = {
      {"a command that returns succeeds silently", [] {}, kExitOk, ""},
      {"a failure keeps its own status", [] { ZORV_THROW(CommandFailure(kExitConflict, "late")); },
       kExitConflict, "wsadmin: late\n"},
      {"a usage failure", [] { ZORV_THROW(Usage("give a NAME")); }, kExitUsage,
       "wsadmin: give a NAME\n"},
      {"a refusal", [] { ZORV_THROW(Refused("no such server")); }, kExitRefused,
       "wsadmin: no such server\n"},
      {"a connection that breaks is exit 3",
       [] { ZORV_THROW(ConnectError("nothing listens on 127.0.0.1:1")); }, kExitConnect,
       "wsadmin: nothing listens on 127.0.0.1:1\n"},
      {"another client error is a refusal", [] { ZORV_THROW(JsonError("not JSON")); }, kExitRefused,
       "wsadmin: not JSON\n"},
      {"any other exception is a refusal", [] { throw std::bad_alloc(); }, kExitRefused,
       "wsadmin: std::bad_alloc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // A new stream for each case, so that the comparison sees only this case's message.
    std::ostringstream err;
    EXPECT_EQ(RunReported(c.command, err), c.status);
    EXPECT_EQ(err.str(), c.err);
  }
}

}  // namespace
}  // namespace wsadmin
