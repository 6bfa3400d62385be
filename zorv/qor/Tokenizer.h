// Tokenizer: splits a copy of a string into tokens separated by single
// delimiter elements. Owns copies of the text and the delimiter set; the
// caller's strings are not referenced after construction. One thread at a
// time.
//
// returnEmptyTokens false: runs of delimiters count as one separator and
// leading delimiters are skipped, so "a::b" gives "a", "b" and ":a:" gives
// "a"; the empty text gives no token. true: every delimiter separates, so
// "a::b" gives "a", "", "b", ":a:" gives "", "a", "", and the empty text gives
// one empty token.
#pragma once

#include <cstdint>

#include "zorv/qor/StringBase.h"

namespace zorv::qor {

template <typename String>
class Tokenizer {
 public:
  // Each element of delimiters is one delimiter.
  Tokenizer(const String& text, const String& delimiters, bool returnEmptyTokens = false);
  virtual ~Tokenizer();

  bool HasMoreTokens() const;
  // The next token. Called when HasMoreTokens() is false it returns an empty
  // token (and moves further past the end); it never reads outside the text.
  String NextToken();

 private:
  bool IsDelimiter(typename String::CharType c) const;
  void SkipDelimiters();

  String text_;
  String delimiters_;
  std::uint32_t position_;
  std::uint32_t length_;
  bool returnEmptyTokens_;
};

extern template class Tokenizer<NarrowString>;
extern template class Tokenizer<WideString>;

}  // namespace zorv::qor
