// Marks a StatusChain failed the way every step of the certificate code does:
// code -1 and the description released. Header-only; no state.
#pragma once

#include "zorv/qor/StatusChain.h"

namespace ws::runtime::sysAdmin {

inline void FailStatus(zorv::qor::StatusChain& status) noexcept {
  status.code = -1;
  status.ReleaseDescription();
}

}  // namespace ws::runtime::sysAdmin
