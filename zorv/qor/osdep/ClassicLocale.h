// The fixed "C" locale and the character services that number parsing uses,
// so that parsing never depends on the process locale. The locale object is
// built once per process (thread-safe function-level static, first touched
// while the library's static objects are initialised) and is read-only
// afterwards; ClassicCharacters takes its own copy for one operation.
#pragma once

#include <locale>

namespace zorv::qor::osdep {

// The process-wide std::locale built from the name "C".
const std::locale& ClassicLocale();

// Character classes and upper-casing through the ctype facets of a copy of
// ClassicLocale(), for char and wchar_t. Not shared between threads.
class ClassicCharacters {
 public:
  ClassicCharacters();
  ClassicCharacters(const ClassicCharacters&) = delete;
  ClassicCharacters& operator=(const ClassicCharacters&) = delete;

  bool IsSpace(char c) const { return narrow_.is(std::ctype_base::space, c); }
  bool IsSpace(wchar_t c) const { return wide_.is(std::ctype_base::space, c); }
  bool IsDigit(char c) const { return narrow_.is(std::ctype_base::digit, c); }
  bool IsDigit(wchar_t c) const { return wide_.is(std::ctype_base::digit, c); }
  // Letter or decimal digit.
  bool IsAlnum(char c) const { return narrow_.is(std::ctype_base::alnum, c); }
  bool IsAlnum(wchar_t c) const { return wide_.is(std::ctype_base::alnum, c); }
  char ToUpper(char c) const { return narrow_.toupper(c); }
  wchar_t ToUpper(wchar_t c) const { return wide_.toupper(c); }

 private:
  std::locale locale_;
  const std::ctype<char>& narrow_;
  const std::ctype<wchar_t>& wide_;
};

}  // namespace zorv::qor::osdep
