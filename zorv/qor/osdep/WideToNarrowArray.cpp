#include "zorv/qor/osdep/WideToNarrowArray.h"

#include <cwchar>
#include <memory>

#include "zorv/qor/NumericCast.h"
#include "zorv/qor/SafeInteger.h"
#include "zorv/qor/osdep/IConv.h"

namespace zorv::qor::osdep {

char* WideToNarrowArray(const wchar_t* text, const char* encodingName) {
  std::uint32_t n = text == nullptr ? 0 : NumericCast<std::uint32_t>(std::wcslen(text));
  if (n == 0) return new char[1]{0};
  std::uint32_t room = SafeMultiply(n, 4);
  std::unique_ptr<char[]> array(new char[SafeAdd(room, 1)]);
  char* end = IConv::Convert(text, text + n, "wchar_t", array.get(), array.get() + room,
                             encodingName == nullptr ? "" : encodingName);
  *end = 0;
  return array.release();
}

}  // namespace zorv::qor::osdep
