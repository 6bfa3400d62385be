// The error of the runtime stand-in and the host: a message for whoever
// started them (a file that cannot be read, an address that cannot be
// bound, a descriptor that does not parse). A member of the library's
// exception family, thrown through ZORV_THROW; a plain value.
#pragma once

#include <string>

#include "zorv/qor/Exception.h"

namespace ws::platform::runtime {

// what() is message; the code is the root's.
class PlatformError : public zorv::qor::exception::MessageException {
 public:
  PlatformError() = default;
  explicit PlatformError(const std::string& message);
};

}  // namespace ws::platform::runtime
