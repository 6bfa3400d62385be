/*
 * Builds the failures that commands raise and, at the outermost level, turns them into a message
 * and an exit status. What isn't a std::exception passes through to the caller.
 */
#include "clients/wsadmin/Failure.h"

#include <exception>

#include "clients/wsadmin/Http.h"

namespace wsadmin {

Error::Error(const std::string& message)
    : MessageException(
          zorv::qor::NarrowString(message.data(), static_cast<std::uint32_t>(message.size()))) {}

CommandFailure Usage(const std::string& message) { return CommandFailure(kExitUsage, message); }
CommandFailure Local(const std::string& message) { return CommandFailure(kExitUsage, message); }
CommandFailure Refused(const std::string& message) { return CommandFailure(kExitRefused, message); }

// The order of the handlers matters: CommandFailure is itself a std::exception, so with the
// general handler first its own status would be lost and become kExitRefused.
int RunReported(const std::function<void()>& command, std::ostream& err) {
  try {
    command();
    return kExitOk;
  } catch (const CommandFailure& f) {
    err << "wsadmin: " << f.what() << "\n";
    return f.Status();
  } catch (const ConnectError& e) {
    err << "wsadmin: " << e.what() << "\n";
    return kExitConnect;
  } catch (const std::exception& e) {
    err << "wsadmin: " << e.what() << "\n";
    return kExitRefused;
  }
}

}  // namespace wsadmin
