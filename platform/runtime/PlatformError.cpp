#include "platform/runtime/PlatformError.h"

namespace ws::platform::runtime {

PlatformError::PlatformError(const std::string& message)
    : MessageException(zorv::qor::NarrowString(message.data(), message.data() + message.size())) {}

}  // namespace ws::platform::runtime
