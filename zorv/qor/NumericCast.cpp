#include "zorv/qor/NumericCast.h"

#include "zorv/qor/Exception.h"

namespace zorv::qor::detail {

void ThrowNumericCastOutOfRange() { ZORV_THROW(exception::OutOfRange()); }

}  // namespace zorv::qor::detail
