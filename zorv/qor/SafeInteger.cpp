#include "zorv/qor/SafeInteger.h"

#include "zorv/qor/Exception.h"

namespace zorv::qor::detail {

void ThrowSafeIntegerOutOfRange() { ZORV_THROW(exception::OutOfRange()); }

}  // namespace zorv::qor::detail
