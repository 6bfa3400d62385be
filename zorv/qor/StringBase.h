// StringBase: the string type of every interface, in two flavours, NarrowString
// (bytes) and WideString (one 4-byte wchar_t code point per element). Each
// string exclusively owns one heap block obtained from the C allocator only
// (malloc/realloc/free), so a string filled in by the host module can be grown
// or destroyed here and the reverse; the three-pointer layout below is part of
// that contract. No locking: one writer at a time, readers may share.
//
// Storage: begin_ points at the first element, end_ one past the last one
// (where the terminating 0 sits), capacityEnd_ at begin_ + capacity; the
// block always holds capacity + 1 elements, so even an empty string owns a
// one-element block. Zero elements may occur inside the text: operations
// between string objects use the lengths, operations taking a bare const Char*
// stop at its first 0. Null text pointers are treated as the empty text.
//
// Lengths, positions and counts are unsigned 32-bit; NoPosition (0xFFFFFFFF)
// means "not found" for searches and "up to the end" for counts. Size
// computations that do not fit 32 bits raise exception::OutOfRange; a failing
// allocation of a required size raises std::bad_alloc.
//
// Conversions between the flavours: ASCII text is copied as it is (every
// locale's character set encodes it as itself); other text goes through
// osdep::IConv with the current locale's character set ("") on the narrow
// side and "wchar_t" on the wide side. Input the character set cannot
// represent becomes one '?' per input element (one byte of narrow input, one
// element of wide input); a converter that cannot be opened (text that is
// not ASCII only) raises exception::InvalidLocale, in which case converting
// constructors leave nothing allocated and converting appends keep the old
// text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorv::qor {

inline constexpr std::uint32_t NoPosition = 0xFFFFFFFFu;

template <typename Char, typename Other, typename Wide>
class StringBase {
 public:
  using CharType = Char;
  using OtherString = StringBase<Other, Char, Wide>;

  // --- Construction. Capacity equals the length unless noted. ---------------
  StringBase();                                          // empty
  StringBase(const Char* text);                          // up to the first 0
  StringBase(const Char* text, std::uint32_t count);     // count elements, zeros included
  StringBase(const Char* first, const Char* last);       // the range [first, last)
  StringBase(std::uint32_t count, Char c);               // count copies of c
  StringBase(const StringBase& a, const StringBase& b);  // a followed by b
  StringBase(const StringBase& other);                   // deep copy, capacity = other's length
  StringBase(StringBase&& other) noexcept;               // takes the block; other becomes empty
  // Converting constructors. Narrow -> wide: capacity = byte count n;
  // wide -> narrow: capacity = 4 x element count. Length = elements produced.
  explicit StringBase(const Other* text);
  explicit StringBase(const Other* first, const Other* last);
  explicit StringBase(const OtherString& other);
  ~StringBase();

  // --- Assignment. ----------------------------------------------------------
  // Copies count elements and terminates them. Capacity rule: the block is
  // resized to exactly count when the capacity is below count or above
  // 2 x count, otherwise kept. Assign(CStr(), n) changes nothing, whatever
  // n; any other text inside this string's own text (a tail) is moved down
  // safely, a count reaching past the end being cut.
  void Assign(const Char* text, std::uint32_t count);
  StringBase& operator=(const Char* text);             // Assign(text, its length)
  StringBase& operator=(const StringBase& other);      // Assign(other.CStr(), other.Length())
  StringBase& operator=(StringBase&& other) noexcept;  // swaps blocks
  // Converts into a freshly sized block (sizes as the converting
  // constructors), then frees the old one; on failure the string is unchanged.
  StringBase& operator=(const Other* text);
  StringBase& operator=(const OtherString& other);

  // --- Appending. Growth: needed = Length() + added; when it exceeds the
  // capacity the block is reallocated to capacity 2 x needed, or to exactly
  // needed when doubling does not fit or fails. Appending the string's own
  // text to itself is safe. --------------------------------------------------
  void Append(const Char* text, std::uint32_t count);  // null text: no change
  void Append(std::uint32_t count, Char c);            // count copies of c
  void Append(const StringBase& other);
  StringBase& operator+=(const Char* text);  // null: no change
  StringBase& operator+=(const StringBase& other);
  StringBase& operator+=(Char c);
  // Converting appends: make room for n (narrow into wide) or 4n (wide into
  // narrow) elements, then convert straight after the current end. Null text
  // or count 0: no change. When the conversion raises, the old text is kept.
  void Append(const Other* text, std::uint32_t count);
  void Append(const OtherString& other);
  StringBase& operator+=(const Other* text);
  StringBase& operator+=(const OtherString& other);

  // --- Erasing and resizing. ------------------------------------------------
  // Removes up to count elements at pos (count is cut to Length() - pos); the
  // tail moves down. shrink true applies the Assign capacity rule to the new
  // length, otherwise the capacity stays. pos > Length() raises
  // exception::OutOfRange2 ("Out of range: String offset out of range") and
  // leaves the string unchanged.
  void Erase(std::uint32_t pos, std::uint32_t count = NoPosition, bool shrink = false);
  // n < Length(): Erase(n, NoPosition, shrink); n > Length(): Append(n -
  // Length(), c) (shrink ignored); equal: nothing. After growing, a caller may
  // overwrite elements 0 .. Length() - 1 through At().
  void Resize(std::uint32_t n, Char c = Char(), bool shrink = false);
  // Makes sure the capacity is at least n (growth rule above). Never shrinks.
  void Reserve(std::uint32_t n);
  // Empties the string, keeping its block.
  void Clear();

  // --- Access. --------------------------------------------------------------
  const Char* CStr() const { return begin_; }
  std::uint32_t Length() const { return static_cast<std::uint32_t>(end_ - begin_); }
  std::uint32_t Capacity() const { return static_cast<std::uint32_t>(capacityEnd_ - begin_); }
  bool IsEmpty() const { return end_ == begin_; }
  // Pointer to element i without a bounds check; At(Length()) is the
  // terminator.
  Char* At(std::uint32_t i) { return begin_ + i; }
  const Char* At(std::uint32_t i) const { return begin_ + i; }
  Char& operator[](std::uint32_t i) { return begin_[i]; }
  const Char& operator[](std::uint32_t i) const { return begin_[i]; }
  Char* Begin() { return begin_; }
  Char* End() { return end_; }
  const Char* Begin() const { return begin_; }
  const Char* End() const { return end_; }
  // Exchanges the three pointers.
  void Swap(StringBase& other) noexcept;

  // --- Searching (element equality, case-sensitive). ------------------------
  // NoPosition when pos >= Length(); otherwise the smallest i >= pos at which
  // all of sub lies inside the string; an empty sub gives pos.
  std::uint32_t Find(const StringBase& sub, std::uint32_t pos = 0) const;
  std::uint32_t Find(const Char* sub, std::uint32_t pos = 0) const;
  // NoPosition when pos >= Length(); otherwise the first index >= pos holding c.
  std::uint32_t Find(Char c, std::uint32_t pos = 0) const;
  // NoPosition for an empty string; otherwise scans from min(pos, Length() - 1)
  // down to 0 and returns the first index whose element occurs in the
  // terminated set; an empty (or null) set never matches.
  std::uint32_t FindLastOf(const Char* set, std::uint32_t pos = NoPosition) const;
  // FindLastOf with the one-element set c.
  std::uint32_t ReverseFind(Char c, std::uint32_t pos = NoPosition) const;
  // NoPosition when sub is longer than the string; otherwise tries start
  // indices from min(pos, Length() - sub length) down to 0; an empty sub gives
  // min(pos, Length()).
  std::uint32_t ReverseFind(const StringBase& sub, std::uint32_t pos = NoPosition) const;

  // The count elements from pos (count NoPosition, or a count reaching past
  // the end: the rest from pos). pos + count overflowing raises OutOfRange;
  // pos > Length() gives the empty string. Capacity = length.
  StringBase SubString(std::uint32_t pos, std::uint32_t count = NoPosition) const;

  // --- Comparison. ----------------------------------------------------------
  // strcmp / wcscmp of CStr() and text (null is the empty text): both texts
  // end at their first 0.
  int Compare(const Char* text) const;
  // Case-insensitive: narrow strings fold ASCII letters only, whatever the
  // process locale (bytes read as signed 8-bit values, so bytes above 0x7F
  // sort before ASCII); wide strings fold with the locale's towupper. The const Char* forms walk
  // terminated texts; the string forms are length-delimited and a string that runs out first
  // compares lower by the difference of the remaining lengths.
  bool EqualsNoCase(const Char* text) const;
  bool NotEqualsNoCase(const Char* text) const { return !EqualsNoCase(text); }
  int CompareNoCase(const StringBase& other) const;
  bool EqualsNoCase(const StringBase& other) const { return CompareNoCase(other) == 0; }
  bool NotEqualsNoCase(const StringBase& other) const { return CompareNoCase(other) != 0; }
  bool LessNoCase(const StringBase& other) const { return CompareNoCase(other) < 0; }

  // Exact, length-delimited element comparison (zeros inside count).
  bool operator==(const StringBase& other) const;
  bool operator!=(const StringBase& other) const { return !(*this == other); }
  // Element-wise ordering (as unsigned values for bytes); shorter prefix first.
  bool operator<(const StringBase& other) const;
  // Same as Compare(text) == 0.
  bool operator==(const Char* text) const { return Compare(text) == 0; }
  bool operator!=(const Char* text) const { return Compare(text) != 0; }

  // --- Serialized form (WideString only; see WideToUtf8.h). ----------------
  // 4 + the UTF-8 byte count of the elements (an element above 0x7FFFFFFF
  // counts 1, being written as '?'). Raises OutOfRange when the UTF-8 form is
  // longer than 0xFFFFFFFB bytes.
  std::uint32_t GetSerializedSize() const;
  // Writes the unaligned little-endian 32-bit byte count N followed by the N
  // UTF-8 bytes at cursor and advances cursor by GetSerializedSize(). When
  // cursor is past end or fewer bytes remain, raises exception::BufferOverflow
  // (no source location) and writes nothing; cursor stays.
  void Serialize(unsigned char*& cursor, unsigned char* end) const;
  void Serialize(char*& cursor, char* end) const;
  // Reads a serialized form at cursor, replaces the content, advances cursor
  // by 4 + N. Fewer than 4 bytes, or N larger than what follows the count:
  // exception::DeserializationError (no source location). Bytes that are not
  // UTF-8: exception::InvalidSequence. On any failure the string and cursor
  // are unchanged.
  void Deserialize(const unsigned char*& cursor, const unsigned char* end);
  void Deserialize(const char*& cursor, const char* end);

 private:
  void InitCopy(const Char* text, std::uint32_t count);
  void ApplyCapacityRule(std::uint32_t n);
  void Grow(std::uint32_t added);
  void SetLength(std::uint32_t n);
  void InitConverted(const Other* text, std::uint32_t count);

  Char* begin_;
  Char* end_;
  Char* capacityEnd_;
};

using NarrowString = StringBase<char, wchar_t, wchar_t>;
using WideString = StringBase<wchar_t, char, wchar_t>;

// The serialized form exists for the wide flavour only
// (WideStringSerialization.cpp).
template <>
std::uint32_t WideString::GetSerializedSize() const;
template <>
void WideString::Serialize(unsigned char*& cursor, unsigned char* end) const;
template <>
void WideString::Serialize(char*& cursor, char* end) const;
template <>
void WideString::Deserialize(const unsigned char*& cursor, const unsigned char* end);
template <>
void WideString::Deserialize(const char*& cursor, const char* end);

extern template class StringBase<char, wchar_t, wchar_t>;
extern template class StringBase<wchar_t, char, wchar_t>;

// Concatenation: a copy of a followed by b, capacity = sum of lengths.
template <typename C, typename O, typename W>
StringBase<C, O, W> operator+(const StringBase<C, O, W>& a, const StringBase<C, O, W>& b) {
  return StringBase<C, O, W>(a, b);
}
// A copy of a, then Append of the terminated text b.
template <typename C, typename O, typename W>
StringBase<C, O, W> operator+(const StringBase<C, O, W>& a, const C* b) {
  StringBase<C, O, W> result(a);
  result += b;
  return result;
}
// WideString + const char*: a copy of a, then the converting append of b.
inline WideString operator+(const WideString& a, const char* b) {
  WideString result(a);
  result += b;
  return result;
}

// The case-insensitive equality of StringBase::EqualsNoCase for texts held
// elsewhere: equal lengths and equal characters after the same case folding
// (zero elements are ordinary characters). Allocates nothing.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::wstring_view a, std::wstring_view b);

}  // namespace zorv::qor
