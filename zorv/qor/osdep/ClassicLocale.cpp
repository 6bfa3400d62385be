#include "zorv/qor/osdep/ClassicLocale.h"

namespace zorv::qor::osdep {

const std::locale& ClassicLocale() {
  static const std::locale classic("C");
  return classic;
}

namespace {
// Builds the locale while the static objects are initialised, before any
// request is served.
[[maybe_unused]] const std::locale& kBuiltAtLoad = ClassicLocale();
}  // namespace

ClassicCharacters::ClassicCharacters()
    : locale_(ClassicLocale()),
      narrow_(std::use_facet<std::ctype<char>>(locale_)),
      wide_(std::use_facet<std::ctype<wchar_t>>(locale_)) {}

}  // namespace zorv::qor::osdep
