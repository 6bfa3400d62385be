#include "zorv/qor/StringBase.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <string>

#include "zorv/qor/Ascii.h"
#include "zorv/qor/Exception.h"
#include "zorv/qor/FlavourConversion.h"
#include "zorv/qor/NumericCast.h"
#include "zorv/qor/SafeInteger.h"

namespace zorv::qor {

namespace {

template <typename Char>
std::uint32_t TextLength(const Char* text) {
  if (text == nullptr) return 0;
  return NumericCast<std::uint32_t>(std::char_traits<Char>::length(text));
}

// Byte size of a block for capacity elements plus the terminator.
template <typename Char>
std::size_t BlockBytes(std::uint32_t capacity) {
  return SafeInteger(capacity).Add(1).Multiply(sizeof(Char)).Value();
}

template <typename Char>
Char* AllocateBlock(std::uint32_t capacity) {
  void* block = std::malloc(BlockBytes<Char>(capacity));
  if (block == nullptr) throw std::bad_alloc();
  return static_cast<Char*>(block);
}

template <typename Char>
bool PointsInto(const Char* p, const Char* first, const Char* last) {
  auto value = reinterpret_cast<std::uintptr_t>(p);
  return value >= reinterpret_cast<std::uintptr_t>(first) &&
         value <= reinterpret_cast<std::uintptr_t>(last);
}

int CompareTexts(const char* a, const char* b) { return std::strcmp(a, b); }
int CompareTexts(const wchar_t* a, const wchar_t* b) { return std::wcscmp(a, b); }

// Case-folded element for the no-case comparisons. Narrow bytes are signed
// 8-bit values, so bytes above 0x7F stay negative and sort before ASCII.
int FoldCase(char c) { return static_cast<signed char>(ToUpperAscii(c)); }
wchar_t FoldCase(wchar_t c) { return static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c))); }

int CompareFolded(char a, char b) { return FoldCase(a) - FoldCase(b); }
int CompareFolded(wchar_t a, wchar_t b) {
  wchar_t x = FoldCase(a);
  wchar_t y = FoldCase(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

template <typename Char>
const Char* EmptyText() {
  static const Char kEmpty[1] = {0};
  return kEmpty;
}

// Elements of Char needed for count elements of the other flavour.
template <typename Char>
std::uint32_t ConvertedRoom(std::uint32_t count) {
  return sizeof(Char) == 1 ? ConvertedRoomForNarrow(count) : ConvertedRoomForWide(count);
}

}  // namespace

// --- Construction -----------------------------------------------------------

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::InitCopy(const Char* text, std::uint32_t count) {
  begin_ = AllocateBlock<Char>(count);
  if (count != 0) std::memcpy(begin_, text, count * sizeof(Char));
  end_ = begin_ + count;
  capacityEnd_ = end_;
  *end_ = 0;
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::StringBase() {
  InitCopy(nullptr, 0);
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::StringBase(const Char* text) {
  InitCopy(text, TextLength(text));
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::StringBase(const Char* text, std::uint32_t count) {
  InitCopy(text, text == nullptr ? 0 : count);
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::StringBase(const Char* first, const Char* last) {
  std::uint32_t count = 0;
  if (first != nullptr && last != nullptr) count = NumericCast<std::uint32_t>(last - first);
  InitCopy(first, count);
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::StringBase(std::uint32_t count, Char c) {
  begin_ = AllocateBlock<Char>(count);
  for (std::uint32_t i = 0; i < count; ++i) begin_[i] = c;
  end_ = begin_ + count;
  capacityEnd_ = end_;
  *end_ = 0;
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::StringBase(const StringBase& a, const StringBase& b) {
  std::uint32_t la = a.Length();
  std::uint32_t lb = b.Length();
  begin_ = AllocateBlock<Char>(SafeAdd(la, lb));
  std::memcpy(begin_, a.begin_, la * sizeof(Char));
  std::memcpy(begin_ + la, b.begin_, lb * sizeof(Char));
  end_ = begin_ + la + lb;
  capacityEnd_ = end_;
  *end_ = 0;
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::StringBase(const StringBase& other) {
  InitCopy(other.begin_, other.Length());
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::StringBase(StringBase&& other) noexcept {
  // The moved-from string must still own a block; a one-element allocation
  // failing here is treated like any allocation failure in a noexcept path.
  InitCopy(nullptr, 0);
  Swap(other);
}

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::InitConverted(const Other* text, std::uint32_t count) {
  std::uint32_t room = ConvertedRoom<Char>(count);
  begin_ = AllocateBlock<Char>(room);
  capacityEnd_ = begin_ + room;
  end_ = begin_;
  if (text != nullptr && count != 0) {
    try {
      end_ = ConvertFlavour(text, count, begin_, capacityEnd_);
    } catch (...) {
      std::free(begin_);
      throw;
    }
  }
  *end_ = 0;
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::StringBase(const Other* text) {
  InitConverted(text, TextLength(text));
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::StringBase(const Other* first, const Other* last) {
  std::uint32_t count = 0;
  if (first != nullptr && last != nullptr) count = NumericCast<std::uint32_t>(last - first);
  InitConverted(first, count);
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::StringBase(const OtherString& other) {
  InitConverted(other.CStr(), other.Length());
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>::~StringBase() {
  std::free(begin_);
}

// --- Capacity ---------------------------------------------------------------

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::SetLength(std::uint32_t n) {
  end_ = begin_ + n;
  *end_ = 0;
}

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::ApplyCapacityRule(std::uint32_t n) {
  std::uint32_t capacity = Capacity();
  if (capacity >= n && static_cast<std::uint64_t>(capacity) <= 2 * static_cast<std::uint64_t>(n)) {
    return;
  }
  std::size_t bytes = BlockBytes<Char>(n);
  void* block = std::realloc(begin_, bytes);
  if (block == nullptr) throw std::bad_alloc();
  std::uint32_t length = Length() < n ? Length() : n;
  begin_ = static_cast<Char*>(block);
  capacityEnd_ = begin_ + n;
  SetLength(length);
}

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Grow(std::uint32_t added) {
  std::uint32_t length = Length();
  std::uint32_t needed = SafeAdd(length, added);
  if (needed <= Capacity()) return;
  void* block = nullptr;
  std::uint32_t capacity = needed;
  if (static_cast<std::int32_t>(needed) >= 0) {
    try {
      std::uint32_t doubled = SafeMultiply(needed, 2);
      block = std::realloc(begin_, BlockBytes<Char>(doubled));
      if (block != nullptr) capacity = doubled;
    } catch (const exception::OutOfRange&) {
      block = nullptr;
    }
  }
  if (block == nullptr) {
    block = std::realloc(begin_, BlockBytes<Char>(needed));
    if (block == nullptr) throw std::bad_alloc();
  }
  begin_ = static_cast<Char*>(block);
  end_ = begin_ + length;
  capacityEnd_ = begin_ + capacity;
}

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Reserve(std::uint32_t n) {
  if (n > Capacity()) Grow(n - Length());
}

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Clear() {
  SetLength(0);
}

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Swap(StringBase& other) noexcept {
  Char* p = begin_;
  begin_ = other.begin_;
  other.begin_ = p;
  p = end_;
  end_ = other.end_;
  other.end_ = p;
  p = capacityEnd_;
  capacityEnd_ = other.capacityEnd_;
  other.capacityEnd_ = p;
}

// --- Assignment -------------------------------------------------------------

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Assign(const Char* text, std::uint32_t count) {
  if (text == nullptr) count = 0;
  if (text == begin_) return;  // its own text: nothing to do
  if (text != nullptr && PointsInto(text, begin_, end_)) {
    // A part of this string's own text: move it down, then size the block.
    std::uint32_t available = static_cast<std::uint32_t>(end_ - text);
    if (count > available) count = available;
    std::memmove(begin_, text, count * sizeof(Char));
    SetLength(count);
    ApplyCapacityRule(count);
    return;
  }
  ApplyCapacityRule(count);
  if (count != 0) std::memcpy(begin_, text, count * sizeof(Char));
  SetLength(count);
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>& StringBase<Char, Other, Wide>::operator=(const Char* text) {
  Assign(text, TextLength(text));
  return *this;
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>& StringBase<Char, Other, Wide>::operator=(const StringBase& other) {
  Assign(other.CStr(), other.Length());
  return *this;
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>& StringBase<Char, Other, Wide>::operator=(
    StringBase&& other) noexcept {
  Swap(other);
  return *this;
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>& StringBase<Char, Other, Wide>::operator=(const Other* text) {
  StringBase converted(text);
  Swap(converted);
  return *this;
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>& StringBase<Char, Other, Wide>::operator=(const OtherString& other) {
  StringBase converted(other);
  Swap(converted);
  return *this;
}

// --- Appending --------------------------------------------------------------

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Append(const Char* text, std::uint32_t count) {
  if (text == nullptr || count == 0) return;
  std::uint32_t length = Length();
  bool own = PointsInto(text, begin_, capacityEnd_);
  std::size_t offset = own ? static_cast<std::size_t>(text - begin_) : 0;
  Grow(count);
  if (own) text = begin_ + offset;  // re-read from the possibly moved block
  std::memmove(end_, text, count * sizeof(Char));
  SetLength(length + count);
}

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Append(std::uint32_t count, Char c) {
  if (count == 0) return;
  std::uint32_t length = Length();
  Grow(count);
  for (std::uint32_t i = 0; i < count; ++i) end_[i] = c;
  SetLength(length + count);
}

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Append(const StringBase& other) {
  Append(other.CStr(), other.Length());
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>& StringBase<Char, Other, Wide>::operator+=(const Char* text) {
  Append(text, TextLength(text));
  return *this;
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>& StringBase<Char, Other, Wide>::operator+=(const StringBase& other) {
  Append(other.CStr(), other.Length());
  return *this;
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>& StringBase<Char, Other, Wide>::operator+=(Char c) {
  Append(1, c);
  return *this;
}

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Append(const Other* text, std::uint32_t count) {
  if (text == nullptr || count == 0) return;
  std::uint32_t room = ConvertedRoom<Char>(count);
  Grow(room);
  try {
    end_ = ConvertFlavour(text, count, end_, end_ + room);
  } catch (...) {
    *end_ = 0;
    throw;
  }
  *end_ = 0;
}

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Append(const OtherString& other) {
  Append(other.CStr(), other.Length());
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>& StringBase<Char, Other, Wide>::operator+=(const Other* text) {
  Append(text, TextLength(text));
  return *this;
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide>& StringBase<Char, Other, Wide>::operator+=(const OtherString& other) {
  Append(other.CStr(), other.Length());
  return *this;
}

// --- Erasing and resizing ---------------------------------------------------

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Erase(std::uint32_t pos, std::uint32_t count, bool shrink) {
  std::uint32_t length = Length();
  if (pos > length) ZORV_THROW(exception::OutOfRange2("String offset out of range"));
  if (count > length - pos) count = length - pos;
  // The tail moves down together with its terminator.
  std::memmove(begin_ + pos, begin_ + pos + count, (length - pos - count + 1) * sizeof(Char));
  end_ -= count;
  if (shrink) ApplyCapacityRule(length - count);
}

template <typename Char, typename Other, typename Wide>
void StringBase<Char, Other, Wide>::Resize(std::uint32_t n, Char c, bool shrink) {
  std::uint32_t length = Length();
  if (n < length) {
    Erase(n, length, shrink);
  } else if (n > length) {
    Append(n - length, c);
  }
}

// --- Searching --------------------------------------------------------------

namespace {

template <typename Char>
std::uint32_t FindIn(const Char* text, std::uint32_t length, const Char* sub,
                     std::uint32_t subLength, std::uint32_t pos) {
  if (pos >= length) return NoPosition;
  if (subLength == 0) return pos;
  if (subLength > length - pos) return NoPosition;
  for (std::uint32_t i = pos; i <= length - subLength; ++i) {
    if (std::char_traits<Char>::compare(text + i, sub, subLength) == 0) return i;
  }
  return NoPosition;
}

template <typename Char>
bool InSet(Char c, const Char* set) {
  for (; *set != 0; ++set) {
    if (*set == c) return true;
  }
  return false;
}

}  // namespace

template <typename Char, typename Other, typename Wide>
std::uint32_t StringBase<Char, Other, Wide>::Find(const StringBase& sub, std::uint32_t pos) const {
  return FindIn(begin_, Length(), sub.begin_, sub.Length(), pos);
}

template <typename Char, typename Other, typename Wide>
std::uint32_t StringBase<Char, Other, Wide>::Find(const Char* sub, std::uint32_t pos) const {
  return FindIn(begin_, Length(), sub == nullptr ? EmptyText<Char>() : sub, TextLength(sub), pos);
}

template <typename Char, typename Other, typename Wide>
std::uint32_t StringBase<Char, Other, Wide>::Find(Char c, std::uint32_t pos) const {
  std::uint32_t length = Length();
  for (std::uint32_t i = pos; i < length; ++i) {
    if (begin_[i] == c) return i;
  }
  return NoPosition;
}

template <typename Char, typename Other, typename Wide>
std::uint32_t StringBase<Char, Other, Wide>::FindLastOf(const Char* set, std::uint32_t pos) const {
  std::uint32_t length = Length();
  if (length == 0 || set == nullptr || *set == 0) return NoPosition;
  std::uint32_t i = pos < length - 1 ? pos : length - 1;
  for (;;) {
    if (InSet(begin_[i], set)) return i;
    if (i == 0) return NoPosition;
    --i;
  }
}

template <typename Char, typename Other, typename Wide>
std::uint32_t StringBase<Char, Other, Wide>::ReverseFind(Char c, std::uint32_t pos) const {
  const Char set[2] = {c, 0};
  return FindLastOf(set, pos);
}

template <typename Char, typename Other, typename Wide>
std::uint32_t StringBase<Char, Other, Wide>::ReverseFind(const StringBase& sub,
                                                         std::uint32_t pos) const {
  std::uint32_t length = Length();
  std::uint32_t subLength = sub.Length();
  if (subLength > length) return NoPosition;
  if (subLength == 0) return pos < length ? pos : length;
  std::uint32_t i = length - subLength;
  if (pos < i) i = pos;
  for (;;) {
    if (std::char_traits<Char>::compare(begin_ + i, sub.begin_, subLength) == 0) return i;
    if (i == 0) return NoPosition;
    --i;
  }
}

template <typename Char, typename Other, typename Wide>
StringBase<Char, Other, Wide> StringBase<Char, Other, Wide>::SubString(std::uint32_t pos,
                                                                       std::uint32_t count) const {
  std::uint32_t length = Length();
  if (pos > length) return StringBase();
  std::uint32_t rest = length - pos;
  if (count != NoPosition && SafeAdd(pos, count) <= length) rest = count;
  return StringBase(begin_ + pos, rest);
}

// --- Comparison -------------------------------------------------------------

template <typename Char, typename Other, typename Wide>
int StringBase<Char, Other, Wide>::Compare(const Char* text) const {
  return CompareTexts(begin_, text == nullptr ? EmptyText<Char>() : text);
}

template <typename Char, typename Other, typename Wide>
bool StringBase<Char, Other, Wide>::EqualsNoCase(const Char* text) const {
  const Char* a = begin_;
  const Char* b = text == nullptr ? EmptyText<Char>() : text;
  for (;; ++a, ++b) {
    if (*a == 0 || *b == 0) return *a == *b;
    if (*a != *b && CompareFolded(*a, *b) != 0) return false;
  }
}

template <typename Char, typename Other, typename Wide>
int StringBase<Char, Other, Wide>::CompareNoCase(const StringBase& other) const {
  std::uint32_t la = Length();
  std::uint32_t lb = other.Length();
  std::uint32_t n = la < lb ? la : lb;
  for (std::uint32_t i = 0; i < n; ++i) {
    int result = CompareFolded(begin_[i], other.begin_[i]);
    if (result != 0) return result;
  }
  return NumericCast<int>(static_cast<std::int64_t>(la) - static_cast<std::int64_t>(lb));
}

template <typename Char, typename Other, typename Wide>
bool StringBase<Char, Other, Wide>::operator==(const StringBase& other) const {
  std::uint32_t length = Length();
  return length == other.Length() &&
         std::char_traits<Char>::compare(begin_, other.begin_, length) == 0;
}

template <typename Char, typename Other, typename Wide>
bool StringBase<Char, Other, Wide>::operator<(const StringBase& other) const {
  std::uint32_t la = Length();
  std::uint32_t lb = other.Length();
  int result = std::char_traits<Char>::compare(begin_, other.begin_, la < lb ? la : lb);
  return result < 0 || (result == 0 && la < lb);
}

template class StringBase<char, wchar_t, wchar_t>;
template class StringBase<wchar_t, char, wchar_t>;

namespace {

template <typename Char>
bool EqualsFolded(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Equal characters fold alike; only differing ones need the case tables.
    if (a[i] != b[i] && CompareFolded(a[i], b[i]) != 0) return false;
  }
  return true;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) { return EqualsNoCaseAscii(a, b); }
bool EqualsNoCase(std::wstring_view a, std::wstring_view b) { return EqualsFolded(a, b); }

}  // namespace zorv::qor
