/*
 * Splits a text at single delimiter characters, handing out one token per NextToken call while
 * HasMoreTokens is true; a position shared by both records the progress.
 */
#include "zorv/qor/Tokenizer.h"

namespace zorv::qor {

template <typename String>
Tokenizer<String>::Tokenizer(const String& text, const String& delimiters, bool returnEmptyTokens)
    : text_(text),
      delimiters_(delimiters),
      position_(0),
      length_(text_.Length()),
      returnEmptyTokens_(returnEmptyTokens) {
  SkipDelimiters();
}

template <typename String>
Tokenizer<String>::~Tokenizer() = default;

template <typename String>
bool Tokenizer<String>::HasMoreTokens() const {
  // With empty tokens wanted, the end itself still counts: "a," gives "a", then an empty token at
  // position 2.
  return returnEmptyTokens_ ? position_ <= length_ : position_ < length_;
}

template <typename String>
bool Tokenizer<String>::IsDelimiter(typename String::CharType c) const {
  return delimiters_.Find(c, 0) != NoPosition;
}

template <typename String>
void Tokenizer<String>::SkipDelimiters() {
  if (returnEmptyTokens_) return;
  while (position_ < length_ && IsDelimiter(text_[position_])) ++position_;
}

template <typename String>
String Tokenizer<String>::NextToken() {
  String token;
  while (position_ < length_ && !IsDelimiter(text_[position_])) {
    token.Append(1, text_[position_]);
    ++position_;
  }
  // Over the delimiter that ended the token, or past the end.
  if (position_ != NoPosition) ++position_;
  // Skipping ahead now keeps trailing delimiters from promising another token.
  SkipDelimiters();
  return token;
}

// The member definitions live here, so another string type needs its own instantiation.
template class Tokenizer<NarrowString>;
template class Tokenizer<WideString>;

}  // namespace zorv::qor
