/*
 * Checks the contract of the narrow and wide string types with googletest: storage and growth,
 * searching, comparison, conversion under a locale, and the serialized wide form. Many tests walk
 * a table of rows, build fresh strings for each row so that rows cannot influence one another, and
 * name the row in the failure output. Contents are read back by length, so zeros inside the text
 * count, and a shared helper checks the storage rules after an operation. Failure tests check the
 * exception and also that the text, and the cursor where there is one, stayed as they were.
 * Conversion tests must set the locale before they convert, because the expected text depends on
 * it.
 */
#include "zorv/qor/StringBase.h"

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "testing/Scoped.h"
#include "zorv/qor/Exception.h"

namespace zorv::qor {
namespace {

using ::zorv::testing::kAsciiLocale;
using ::zorv::testing::kUtf8Locale;
using ::zorv::testing::ScopedLocale;

// Built from pointer and length, not from the terminated text, so a zero inside the string takes
// part in the comparison instead of ending it early.
std::string Str(const NarrowString& s) { return std::string(s.CStr(), s.Length()); }
std::wstring WStr(const WideString& s) { return std::wstring(s.CStr(), s.Length()); }

// Every string must satisfy the storage invariants, whatever was done to it.
template <typename S>
void ExpectValid(const S& s) {
  // A failed ASSERT leaves only this helper, not the calling test; it is here to keep the
  // terminator check below from reading through a null block.
  ASSERT_NE(s.CStr(), nullptr);
  // Checked before the lengths: Length() casts a pointer difference to unsigned, so an end before
  // the beginning would show up there as a huge number.
  EXPECT_LE(s.Begin(), s.End());
  EXPECT_LE(s.Length(), s.Capacity());
  // Reading at End() is within the block even when length equals capacity, because the block holds
  // capacity + 1 elements.
  EXPECT_EQ(*s.End(), 0) << "terminator missing";
}

TEST(StringBaseTest, DefaultOwnsTerminatedOneElementBlock) {
  NarrowString n;
  WideString w;
  ExpectValid(n);
  ExpectValid(w);
  EXPECT_TRUE(n.IsEmpty());
  EXPECT_TRUE(w.IsEmpty());
  // Capacity 0 does not mean that there is no block: one element is still owned, and it holds the
  // terminator.
  EXPECT_EQ(n.Capacity(), 0u);
  EXPECT_EQ(w.Capacity(), 0u);
}

TEST(StringBaseTest, ConstructionSetsLengthAndExactCapacity) {
  // Three elements and no terminator, so only the constructors taking a count or a range may read
  // this array.
  const char zeros[] = {'a', '\0', 'b'};
  // Ten characters give capacity 10. Appending one more needs 11, which does not fit, so the block
  // grows to 2 x 11 = 22 while the length is 11; a copy must come out with 11.
  NarrowString grown("0123456789");
  grown.Append("x", 1);  // capacity now 22, copies must not inherit it
  struct Case {
    const char* reason;
    NarrowString value;
    std::string text;
    std::uint32_t capacity;
  } cases[] = {
      {"terminated text", NarrowString("abc"), "abc", 3},
      {"null text is empty", NarrowString(static_cast<const char*>(nullptr)), "", 0},
      {"count keeps zeros", NarrowString(zeros, 3), std::string(zeros, 3), 3},
      {"null with count is empty", NarrowString(static_cast<const char*>(nullptr), 5u), "", 0},
      {"pointer range", NarrowString(zeros, zeros + 3), std::string(zeros, 3), 3},
      {"repeated element", NarrowString(4u, 'x'), "xxxx", 4},
      {"zero repeats", NarrowString(0u, 'x'), "", 0},
      {"concatenation", NarrowString(NarrowString("ab"), NarrowString("cde")), "abcde", 5},
      {"plus operator", NarrowString("ab") + NarrowString("c"), "abc", 3},
      {"copy takes source length as capacity", NarrowString(grown), "0123456789x", 11},
  };
  // Taken by reference: copying a row would copy its string too, and a copy's capacity is its
  // length, so the capacity check below would no longer see the value the constructor produced.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    ExpectValid(c.value);
    EXPECT_EQ(Str(c.value), c.text);
    EXPECT_EQ(c.value.Capacity(), c.capacity);
  }
}

TEST(StringBaseTest, NullTextIsEmptyEverywhere) {
  // A typed null pointer selects the const char* overloads; a bare nullptr would fit the const
  // wchar_t* form of += just as well and would not compile.
  const char* none = nullptr;
  NarrowString s("abc");
  s += none;
  // The count must be ignored along with the null pointer, otherwise five elements would be read
  // from address zero.
  s.Append(none, 5);
  EXPECT_EQ(Str(s), "abc");
  EXPECT_GT(s.Compare(none), 0);
  EXPECT_FALSE(s.EqualsNoCase(none));
  // Null counts as the empty text, and an empty text is found at the start position as long as
  // that lies before the end, here 1 < 3.
  EXPECT_EQ(s.Find(none, 1), 1u);
  s = none;
  ExpectValid(s);
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.Compare(none), 0);
  EXPECT_TRUE(s.EqualsNoCase(none));
}

TEST(StringBaseTest, AppendingOwnTextDoublesIt) {
  NarrowString s("abc");
  // The source lies in the block being reallocated, so its address may be stale once the block has
  // moved; the append has to find it again by its offset.
  s.Append(s.CStr(), s.Length());  // forces a reallocation: capacity was 3
  ExpectValid(s);
  EXPECT_EQ(Str(s), "abcabc");
  // The other path: length 6 needs 12, and the previous append left capacity 2 x 6 = 12, so
  // nothing is reallocated. The first element copied overwrites the old terminator, so the copy
  // must be bounded by the length taken beforehand.
  s += s;
  EXPECT_EQ(Str(s), "abcabcabcabc");
  WideString w(L"xy");
  w.Append(w.CStr(), w.Length());
  EXPECT_EQ(WStr(w), L"xyxy");
}

TEST(StringBaseTest, AssigningOwnTextChangesNothing) {
  NarrowString s(100u, 'x');
  s.Erase(3);  // capacity 100, length 3: a real assign would shrink the block
  const char* before = s.CStr();
  s.Assign(s.CStr(), s.Length());
  EXPECT_EQ(s.CStr(), before);
  EXPECT_EQ(s.Capacity(), 100u);
  EXPECT_EQ(Str(s), "xxx");
  // An ordinary assign with count 1 would cut the text to "x"; a source equal to CStr() leaves it
  // alone.
  s.Assign(s.CStr(), 1);  // its own text, whatever the count
  EXPECT_EQ(Str(s), "xxx");
  // Assignment passes the string's own CStr() and Length() to Assign, so the same check for the
  // own text covers it.
  s = s;
  EXPECT_EQ(Str(s), "xxx");
}

TEST(StringBaseTest, AssigningPartOfOwnTextMovesItDown) {
  NarrowString s("hello world");
  // The capacity of 11 is above 2 x 5, so the block is also shrunk to 5. The tail has to be moved
  // down before that, since elements 6 to 10 lie outside the smaller block.
  s.Assign(s.CStr() + 6, 5);
  ExpectValid(s);
  EXPECT_EQ(Str(s), "world");
  // Only 5 - 3 = 2 elements remain from offset 3, so the count of 100 becomes 2.
  s.Assign(s.CStr() + 3, 100);  // cut at the end of the text
  EXPECT_EQ(Str(s), "ld");
}

TEST(StringBaseTest, GrowthDoublesTheNeededLength) {
  NarrowString s("abc");
  s.Append("d", 1);
  EXPECT_EQ(s.Capacity(), 8u);  // 2 x needed 4, not 2 x old capacity 3
  const char* block = s.CStr();
  s.Append("efgh", 4);  // fits exactly: no reallocation
  EXPECT_EQ(s.CStr(), block);
  EXPECT_EQ(s.Capacity(), 8u);
  // Length 8 plus 1 needs 9, one more than the capacity of 8, which gives 2 x 9 = 18.
  s.Append(1, 'i');
  EXPECT_EQ(s.Capacity(), 18u);
  EXPECT_EQ(Str(s), "abcdefghi");
  ExpectValid(s);
}

TEST(StringBaseTest, AppendOverflowRaisesAndKeepsText) {
  NarrowString s("abc");
  // 3 + 0xFFFFFFFF wraps to 2 in 32 bits, which would look as if it fitted into the capacity of 3.
  // The sum has to be checked before it is compared with the capacity.
  EXPECT_THROW(s.Append(0xFFFFFFFFu, 'x'), exception::OutOfRange);
  EXPECT_EQ(Str(s), "abc");
  ExpectValid(s);
}

TEST(StringBaseTest, AssignAppliesCapacityRule) {
  struct Case {
    std::uint32_t capacity;
    std::uint32_t length;
    std::uint32_t expectedCapacity;
  } cases[] = {
      {100, 10, 10},  // more than twice the new length: memory given back
      {10, 6, 10},    // between half and all of the capacity: kept
      {10, 5, 10},    // exactly half: kept
      {10, 4, 4},     // below half: shrunk
      {3, 5, 5},      // too small: grown exactly
      {4, 0, 0},      // empty text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "capacity " << c.capacity << " length " << c.length);
    // The fill constructor allocates exactly its count, so each row starts from a known capacity.
    NarrowString s(c.capacity, 'x');
    std::string text(c.length, 'y');
    // The source belongs to a separate std::string, so the rule for a string's own text does not
    // apply and the capacity rule is what gets tested.
    s.Assign(text.c_str(), c.length);
    ExpectValid(s);
    EXPECT_EQ(Str(s), text);
    EXPECT_EQ(s.Capacity(), c.expectedCapacity);
  }
}

TEST(StringBaseTest, EraseCutsCountAndMovesTail) {
  // The shrinking rows sit on both sides of the limit. Erasing 3 of 6 leaves 3, and capacity 6 is
  // not above 2 x 3, so the block stays; erasing 4 leaves 2, and 6 is above 4, so the block
  // becomes 2.
  struct Case {
    const char* reason;
    std::uint32_t pos;
    std::uint32_t count;
    bool shrink;
    std::string expected;
    std::uint32_t capacity;
  } cases[] = {
      {"middle", 1, 1, false, "acdef", 6},
      {"count past end is cut", 3, 100, false, "abc", 6},
      {"at the end erases nothing", 6, 5, false, "abcdef", 6},
      {"everything, shrinking", 0, NoPosition, true, "", 0},
      {"shrink within half keeps capacity", 0, 3, true, "def", 6},
      {"shrink below half reallocates", 0, 4, true, "ef", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    NarrowString s("abcdef");
    s.Erase(c.pos, c.count, c.shrink);
    ExpectValid(s);
    EXPECT_EQ(Str(s), c.expected);
    EXPECT_EQ(s.Capacity(), c.capacity);
  }
}

TEST(StringBaseTest, ErasePastLengthRaisesOutOfRange2AndKeepsText) {
  NarrowString s("abc");
  try {
    // Position 4 is the first one refused for length 3; position 3, the end itself, would be
    // accepted and erase nothing.
    s.Erase(4, 1, false);
    // Reached only when Erase returns normally; without it a missing exception would pass
    // unnoticed, as the text would still be compared below.
    FAIL() << "no exception";
  } catch (const exception::OutOfRange2& e) {
    EXPECT_STREQ(e.what(), "Out of range: String offset out of range");
    EXPECT_EQ(e.GetErrorCode(), 0x8ABC7007u);
    // Must stop the test on null, because strstr below would read through the pointer.
    ASSERT_NE(e.GetSourceFile(), nullptr);
    // Matches a part of the path only, so the directories in front and the rest of the file name
    // may vary.
    EXPECT_NE(std::strstr(e.GetSourceFile(), "zorv/qor/StringBase"), nullptr);
    EXPECT_GT(e.GetSourceLine(), 0);
  }
  EXPECT_EQ(Str(s), "abc");
}

TEST(StringBaseTest, ResizeGrowsWithFillOrErases) {
  NarrowString s("abc");
  // Growing takes the append path with two copies of x, and the shrink flag has no effect there.
  s.Resize(5, 'x', true);
  EXPECT_EQ(Str(s), "abcxx");
  NarrowString big(100u, 'a');
  // Shrinking takes the erase path and the fill character is unused. Capacity 100 is above 2 x 1,
  // so the block is cut to 1.
  big.Resize(1, 'x', true);
  EXPECT_EQ(Str(big), "a");
  EXPECT_EQ(big.Capacity(), 1u);
  // The buffer after Resize may be written in place, as host functions do.
  NarrowString raw;
  // The default fill is a zero element, so the length is already 4 while the text reads as empty
  // to strlen.
  raw.Resize(4);
  // Writes elements 0 to 3 only. Element 4 is the terminator, and the string keeps its length
  // because it does not look for zeros.
  std::memcpy(raw.At(0), "wxyz", 4);
  EXPECT_EQ(Str(raw), "wxyz");
  ExpectValid(raw);
}

TEST(StringBaseTest, FindForward) {
  // The explicit count keeps what follows the first zero; without it only "a" would be stored. The
  // temporary std::string may die after this declaration because the constructor copies the
  // elements.
  const NarrowString zeroed(std::string("a\0b\0c", 5).c_str(), 5u);
  // The position is checked before the sub text, so even an empty sub is not found at the length,
  // where std::string::find would return the length. In the row with zeros, index 1 holds a zero
  // but is followed by b, so the match is at 3.
  struct Case {
    const char* reason;
    NarrowString text;
    NarrowString sub;
    std::uint32_t pos;
    std::uint32_t expected;
  } cases[] = {
      {"empty sub gives pos", "abc", "", 2, 2},
      {"pos at length is never found", "abc", "", 3, NoPosition},
      {"pos past length", "abc", "a", 7, NoPosition},
      {"second occurrence", "abcabc", "bc", 2, 4},
      {"overlapping start", "aab", "ab", 0, 1},
      {"sub longer than rest", "abc", "bcd", 1, NoPosition},
      {"sub longer than text", "abc", "abcd", 0, NoPosition},
      {"zeros inside are matched", zeroed, NarrowString(std::string("\0c", 2).c_str(), 2u), 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(c.text.Find(c.sub, c.pos), c.expected);
  }
  // The dot at index 1 lies before the start position and is skipped.
  EXPECT_EQ(NarrowString("a.b.c").Find('.', 2), 3u);
  EXPECT_EQ(NarrowString("abc").Find('x'), NoPosition);
  EXPECT_EQ(NarrowString("abc").Find('a', 3), NoPosition);
}

TEST(StringBaseTest, FindBackward) {
  // With NoPosition the scan starts at the last element. An empty string has to be handled first,
  // since Length() - 1 would wrap around to a huge index.
  struct Case {
    const char* reason;
    const char* text;
    const char* set;
    std::uint32_t pos;
    std::uint32_t expected;
  } cases[] = {
      {"scope separator", "fe80::1%eth0", "%", NoPosition, 7},
      {"absent", "fe80::1", "%", NoPosition, NoPosition},
      {"empty string", "", "%", NoPosition, NoPosition},
      {"empty set never matches", "abc", "", NoPosition, NoPosition},
      {"starts at pos", "abab", "ab", 1, 1},
      {"pos zero", "abab", "b", 0, NoPosition},
      {"last of several", "a/b\\c", "/\\", NoPosition, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(NarrowString(c.text).FindLastOf(c.set, c.pos), c.expected);
  }
  EXPECT_EQ(NarrowString("fe80::1%eth0").ReverseFind('%'), 7u);
  // The scan covers indices 2, 1 and 0 only, so the later colon at 3 is not seen and the one at 1
  // is returned.
  EXPECT_EQ(NarrowString("a:b:c").ReverseFind(':', 2), 1u);
}

TEST(StringBaseTest, WideReverseFindOfSubstring) {
  // The first start index tried is min(pos, length - sub length): for "abcabc" and "bc" that is 4,
  // or 3 when pos is 3, from where the scan goes down to the match at 1. A sub longer than the
  // string must be refused first, as the unsigned subtraction would wrap.
  struct Case {
    const char* reason;
    const wchar_t* text;
    const wchar_t* sub;
    std::uint32_t pos;
    std::uint32_t expected;
  } cases[] = {
      {"sub longer than string", L"ab", L"abc", NoPosition, NoPosition},
      {"last occurrence", L"abcabc", L"bc", NoPosition, 4},
      {"limited by pos", L"abcabc", L"bc", 3, 1},
      {"at start", L"abc", L"ab", NoPosition, 0},
      {"absent", L"abc", L"x", NoPosition, NoPosition},
      {"empty sub gives min(pos, length)", L"abc", L"", 10, 3},
      {"empty sub before end", L"abc", L"", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    EXPECT_EQ(WideString(c.text).ReverseFind(WideString(c.sub), c.pos), c.expected);
  }
}

TEST(StringBaseTest, SubStringClampsToEnd) {
  struct Case {
    std::uint32_t pos;
    std::uint32_t count;
    std::string expected;
  } cases[] = {
      {1, NoPosition, "bc"}, {1, 10, "bc"}, {0, 2, "ab"}, {1, 0, ""},
      {3, NoPosition, ""},   {4, 1, ""},  // past the end: empty, nothing read
  };
  const NarrowString text("abc");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pos " << c.pos << " count " << c.count);
    NarrowString sub = text.SubString(c.pos, c.count);
    ExpectValid(sub);
    EXPECT_EQ(Str(sub), c.expected);
    EXPECT_EQ(sub.Capacity(), sub.Length());
  }
  // 2 + 0xFFFFFFFE wraps to 0, so the sum is refused. NoPosition, one higher, is exempt because it
  // stands for the rest of the text, as the rows above show.
  EXPECT_THROW(text.SubString(2, 0xFFFFFFFEu), exception::OutOfRange);
  EXPECT_EQ(WStr(WideString(L"abc").SubString(1)), L"bc");
}

TEST(StringBaseTest, NoCaseEqualityOfViewsLooksAtTheirCharactersOnly) {
  // Views cut out of longer texts: what follows them differs and must not count.
  const struct {
    std::wstring_view a;
    std::wstring_view b;
    bool equal;
    const char* why;
  } cases[] = {
      {std::wstring_view(L"abcX", 3), std::wstring_view(L"ABCY", 3), true,
       "same letters, case apart"},
      {std::wstring_view(L"abcX", 3), std::wstring_view(L"abdX", 3), false, "a letter apart"},
      {std::wstring_view(L"X", 0), std::wstring_view(L"Y", 0), true, "both empty"},
      {std::wstring_view(L"abc", 3), std::wstring_view(L"abcd", 4), false, "lengths apart"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal);
    // Repeated with the sides exchanged, so a comparison that trusts the length of its first
    // argument alone fails for 3 against 4 elements.
    EXPECT_EQ(EqualsNoCase(c.b, c.a), c.equal);
  }
}

TEST(StringBaseTest, NarrowComparison) {
  EXPECT_EQ(NarrowString("abc").Compare("abc"), 0);
  EXPECT_LT(NarrowString("abc").Compare("abd"), 0);
  // The C-string comparisons stop at the string's own first zero.
  EXPECT_EQ(NarrowString(std::string("ab\0c", 4).c_str(), 4u).Compare("ab"), 0);

  EXPECT_TRUE(NarrowString("System").EqualsNoCase("SYSTEM"));
  EXPECT_FALSE(NarrowString("System").EqualsNoCase("SYSTEMS"));
  EXPECT_TRUE(NarrowString("System").NotEqualsNoCase("App"));
  // The common part is equal after folding, so the result is the difference of the remaining
  // lengths: 0 - 1 = -1 here, and 2 - 0 = 2 in the next check.
  EXPECT_EQ(NarrowString("abc").CompareNoCase(NarrowString("ABCD")), -1);
  EXPECT_EQ(NarrowString("abcde").CompareNoCase(NarrowString("ABC")), 2);
  EXPECT_EQ(NarrowString("aBc").CompareNoCase(NarrowString("AbC")), 0);
  // Proves that folding comes before ordering: unfolded, a is 97 and B is 66, which would give the
  // opposite answer.
  EXPECT_TRUE(NarrowString("a").LessNoCase(NarrowString("B")));
  // Bytes above 0x7F are negative here, so they sort before ASCII letters.
  NarrowString high("\xC3\xA9");
  // 0xC3 read as a signed byte is -61, below both cases of the letter A (65 and 97).
  EXPECT_LT(high.CompareNoCase(NarrowString("A")), 0);
  EXPECT_TRUE(high.LessNoCase(NarrowString("A")));
  // Length-delimited: zeros inside take part.
  NarrowString withZero(std::string("a\0b", 3).c_str(), 3u);
  // A comparison that stopped at the zero would call these equal; by length, two elements remain
  // on the left.
  EXPECT_NE(withZero.CompareNoCase(NarrowString("a")), 0);
}

// The free form for texts held elsewhere folds the same way and counts
// lengths, zeros inside included.
TEST(StringBaseTest, EqualsNoCaseOfViews) {
  const struct {
    // A view made from a plain literal ends at the first zero, so the rows with a zero inside give
    // their length explicitly.
    std::string_view a, b;
    bool equal;
  } narrow[] = {
      {"System", "SYSTEM", true},
      {"System", "SYSTEMS", false},
      {"", "", true},
      {"a", "", false},
      {std::string_view("a\0b", 3), "a", false},
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
      {"\xC3\xA9", "\xC3\xA9", true},
      {"True", "TRUE", true},
      // Views end before the text does: what follows them is not compared.
      {std::string_view("abX", 2), std::string_view("ABY", 2), true},
  };
  for (const auto& c : narrow) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal);
    // Ties the free function to the member function, so a change to the folding or the length
    // handling in one of them alone shows up here.
    EXPECT_EQ(EqualsNoCase(c.a, c.b),
              NarrowString(c.a.data(), static_cast<std::uint32_t>(c.a.size()))
                  .EqualsNoCase(NarrowString(c.b.data(), static_cast<std::uint32_t>(c.b.size()))));
  }
  EXPECT_TRUE(EqualsNoCase(std::wstring_view(L"GetServerTime"), L"GETSERVERTIME"));
  EXPECT_FALSE(EqualsNoCase(std::wstring_view(L"GetServerTime"), L"GetServerTim"));
  // Four elements against three: both read as "Get" up to their terminator, but the extra zero
  // counts as a character.
  EXPECT_FALSE(EqualsNoCase(std::wstring_view(L"Get\0", 4), L"Get"));
}

TEST(StringBaseTest, WideComparison) {
  EXPECT_TRUE(WideString(L"Hello").EqualsNoCase(L"hELLO"));
  EXPECT_FALSE(WideString(L"Hello").EqualsNoCase(L"Hell"));
  EXPECT_TRUE(WideString(L"Hello").NotEqualsNoCase(L"World"));
  EXPECT_EQ(WideString(L"abc").CompareNoCase(WideString(L"ABCD")), -1);
  EXPECT_TRUE(WideString(L"abc").EqualsNoCase(WideString(L"ABC")));
  EXPECT_TRUE(WideString(L"abc").LessNoCase(WideString(L"ABD")));
  EXPECT_GT(WideString(L"b").CompareNoCase(WideString(L"A")), 0);
  // Wide folding goes through towupper, which depends on the process locale. The ASCII checks
  // above do not need one, but the umlaut below does.
  ScopedLocale utf8(kUtf8Locale);
  ASSERT_TRUE(utf8.ok());
  EXPECT_TRUE(WideString(L"\u00C4rger").EqualsNoCase(L"\u00E4RGER"));
}

TEST(StringBaseTest, ExactEquality) {
  EXPECT_TRUE(NarrowString("abc") == NarrowString("abc"));
  EXPECT_TRUE(NarrowString("abc") != NarrowString("abd"));
  EXPECT_TRUE(NarrowString("ab") < NarrowString("abc"));
  // The opposite of CompareNoCase, which reads 0xC3 as negative and puts it before A. The two
  // orders must not be mixed within one sorted collection.
  EXPECT_TRUE(NarrowString("A") < NarrowString("\xC3"));  // bytes ordered unsigned
  // Comparing with a bare pointer goes through Compare and ends at the first zero, unlike the
  // comparison of two string objects above.
  EXPECT_TRUE(NarrowString("abc") == "abc");
  EXPECT_TRUE(WideString(L"x") == WideString(L"x"));
}

TEST(StringBaseTest, MovedFromStringStaysUsable) {
  NarrowString a("abc");
  NarrowString b(std::move(a));
  EXPECT_EQ(Str(b), "abc");
  ExpectValid(a);  // NOLINT(bugprone-use-after-move): still owns a block
  // The emptied string has capacity 0, so assigning one element makes its block grow.
  a = "x";
  EXPECT_EQ(Str(a), "x");
  a.Swap(b);
  EXPECT_EQ(Str(a), "abc");
  EXPECT_EQ(Str(b), "x");
}

// Conversion between the flavours follows the locale's character set.
struct NarrowToWideCase {
  const char* reason;
  const char* locale;
  // A std::string and not a char pointer, so that a row can contain a zero byte.
  std::string bytes;
  std::wstring expected;
};

TEST(StringBaseConversionTest, NarrowToWide) {
  // Replacement works per input byte: the two bytes of the e-acute give two question marks under
  // ASCII, and so do the two bytes left of a cut three-byte sequence under UTF-8.
  const NarrowToWideCase cases[] = {
      {"ASCII: each byte of a UTF-8 pair becomes '?'", kAsciiLocale, "caf\xC3\xA9", L"caf??"},
      {"UTF-8: the pair is one character", kUtf8Locale, "caf\xC3\xA9", L"caf\u00E9"},
      {"ASCII: stray byte", kAsciiLocale, "ok\xFF", L"ok?"},
      {"UTF-8: invalid byte", kUtf8Locale, "ok\xFF", L"ok?"},
      {"UTF-8: truncated sequence at the end", kUtf8Locale, "a\xE2\x82", L"a??"},
      {"zero bytes convert like others", kAsciiLocale, std::string("a\0b", 3),
       std::wstring(L"a\0b", 3)},
      {"empty", kUtf8Locale, "", L""},
      {"ASCII up to 0x7F is copied as it is", kUtf8Locale, "a~\x7F", L"a~\x7F"},
      {"UTF-8: the pair before ASCII", kUtf8Locale, "\xC3\xA9x", L"\u00E9x"},
  };
  for (const NarrowToWideCase& c : cases) {
    SCOPED_TRACE(c.reason);
    ScopedLocale locale(c.locale);
    ASSERT_TRUE(locale.ok());
    const std::uint32_t n = static_cast<std::uint32_t>(c.bytes.size());
    NarrowString narrow(c.bytes.data(), n);
    WideString fromString(narrow);
    ExpectValid(fromString);
    EXPECT_EQ(WStr(fromString), c.expected);
    // A byte yields at most one element, so the byte count is always enough room. For the UTF-8
    // row with the e-acute that means capacity 5 and length 4.
    EXPECT_EQ(fromString.Capacity(), n);
    WideString fromRange(c.bytes.data(), c.bytes.data() + c.bytes.size());
    EXPECT_EQ(WStr(fromRange), c.expected);
    // Starts non-empty to show that the converted text lands behind the existing element and does
    // not replace it.
    WideString appended(L">");
    appended.Append(c.bytes.data(), n);
    ExpectValid(appended);
    EXPECT_EQ(WStr(appended), L">" + c.expected);
  }
}

struct WideToNarrowCase {
  const char* reason;
  const char* locale;
  std::wstring text;
  std::string expected;
};

TEST(StringBaseConversionTest, WideToNarrow) {
  // In the last row, where wchar_t is signed, -1 would pass a plain test for values up to 0x7F, so
  // the ASCII check has to treat elements as unsigned.
  const WideToNarrowCase cases[] = {
      {"UTF-8: euro sign", kUtf8Locale, L"A\u20AC", "A\xE2\x82\xAC"},
      {"ASCII: euro sign unrepresentable", kAsciiLocale, L"A\u20AC", "A?"},
      {"UTF-8: four-byte character", kUtf8Locale, L"\U0001F600", "\xF0\x9F\x98\x80"},
      {"empty", kAsciiLocale, L"", ""},
      {"ASCII up to 0x7F is copied as it is", kAsciiLocale, L"a\x7F", "a\x7F"},
      {"ASCII: U+0080 unrepresentable", kAsciiLocale, L"a\x80", "a?"},
      {"UTF-8: U+0080", kUtf8Locale, L"\x80", "\xC2\x80"},
      {"ASCII: negative element unrepresentable", kAsciiLocale,
       std::wstring(1, static_cast<wchar_t>(-1)), "?"},
  };
  for (const WideToNarrowCase& c : cases) {
    SCOPED_TRACE(c.reason);
    ScopedLocale locale(c.locale);
    ASSERT_TRUE(locale.ok());
    const std::uint32_t n = static_cast<std::uint32_t>(c.text.size());
    WideString wide(c.text.data(), n);
    NarrowString narrow(wide);
    ExpectValid(narrow);
    EXPECT_EQ(Str(narrow), c.expected);
    // Two elements give capacity 8, although the euro sign row produces 4 bytes under UTF-8 and
    // only 2 under ASCII.
    EXPECT_EQ(narrow.Capacity(), 4 * n) << "capacity is 4 x length whatever was produced";
    NarrowString assigned("old");
    // The pointer form ends at the first zero, which works here because no row contains one; a new
    // row with a zero would need the counted form.
    assigned = c.text.c_str();
    EXPECT_EQ(Str(assigned), c.expected);
    NarrowString appended("<");
    appended.Append(wide);
    ExpectValid(appended);
    EXPECT_EQ(Str(appended), "<" + c.expected);
  }
}

TEST(StringBaseConversionTest, WidePlusNarrowText) {
  ScopedLocale locale(kUtf8Locale);
  ASSERT_TRUE(locale.ok());
  // The right side is narrow, so the bytes are converted under the locale set above; the pair
  // becomes one element.
  WideString w = WideString(L"caf") + "\xC3\xA9";
  EXPECT_EQ(WStr(w), L"caf\u00E9");
  WideString assigned;
  assigned = "x\xC3\xA9";
  EXPECT_EQ(WStr(assigned), L"x\u00E9");
  NarrowString n = NarrowString("a") + "b";
  EXPECT_EQ(Str(n), "ab");
}

// Serialized wide strings: a little-endian 32-bit byte count, then UTF-8.
struct SerializedCase {
  const char* reason;
  std::wstring text;
  // The whole form, including the four count bytes, so its size is what GetSerializedSize() must
  // return.
  std::string bytes;
};

// The count is in bytes, not elements: A and e-acute are 2 elements but 1 + 2 = 3 bytes. The last
// row lies beyond Unicode and still has to survive the trip in the five-byte pattern. Literals are
// split where a hex digit follows an escape, which would otherwise absorb it.
const SerializedCase kSerialized[] = {
    {"empty", L"", std::string(4, '\0')},
    {"A and e-acute", L"A\u00E9",
     std::string("\x03\x00\x00\x00"
                 "A\xC3\xA9",
                 7)},
    {"supplementary plane", L"\U00010000", std::string("\x04\x00\x00\x00\xF0\x90\x80\x80", 8)},
    {"five-byte value", std::wstring(1, static_cast<wchar_t>(0x200000)),
     std::string("\x05\x00\x00\x00\xF8\x88\x80\x80\x80", 9)},
};

// A heap block of exactly n bytes: the sanitizer build catches any access
// outside it.
std::unique_ptr<unsigned char[]> Block(std::size_t n, unsigned char fill) {
  // Size 0 is rounded up to one byte, so the caller gets a pointer to a real byte; it still passes
  // the unrounded size as the end.
  std::unique_ptr<unsigned char[]> block(new unsigned char[n == 0 ? 1 : n]);
  std::memset(block.get(), fill, n == 0 ? 1 : n);
  return block;
}

TEST(WideStringSerializationTest, RoundTrip) {
  for (const SerializedCase& c : kSerialized) {
    SCOPED_TRACE(c.reason);
    WideString text(c.text.data(), static_cast<std::uint32_t>(c.text.size()));
    const std::uint32_t size = text.GetSerializedSize();
    ASSERT_EQ(size, c.bytes.size());
    // Written at an odd offset: the form needs no alignment.
    auto block = Block(size + 1, 0xA5);
    unsigned char* cursor = block.get() + 1;
    // The end leaves exactly the reported size, so a size reported too small would raise here.
    text.Serialize(cursor, block.get() + size + 1);
    EXPECT_EQ(cursor, block.get() + size + 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.get() + 1), size), c.bytes);
    // The byte in front of the cursor must still hold the fill value.
    EXPECT_EQ(block[0], 0xA5);

    WideString back(L"previous content");
    // A separate variable is needed: the cursor is passed by reference, and an unsigned char*
    // cannot bind to a reference to const unsigned char*.
    const unsigned char* in = block.get() + 1;
    back.Deserialize(in, block.get() + size + 1);
    EXPECT_EQ(in, block.get() + size + 1);
    ExpectValid(back);
    EXPECT_EQ(WStr(back), c.text);
  }
}

TEST(WideStringSerializationTest, UnencodableElementIsOneQuestionMark) {
  // The smallest value above 0x7FFFFFFF, so it is written as one question mark and the form takes
  // 4 + 1 = 5 bytes.
  const wchar_t raw[] = {static_cast<wchar_t>(0x80000000u)};
  WideString text(raw, 1u);
  EXPECT_EQ(text.GetSerializedSize(), 5u);
  unsigned char out[5];
  unsigned char* cursor = out;
  text.Serialize(cursor, out + 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5), std::string("\x01\x00\x00\x00?", 5));
}

TEST(WideStringSerializationTest, TooLittleRoomWritesNothing) {
  const WideString text(L"A\u00E9");
  const std::uint32_t size = text.GetSerializedSize();
  // The full size is 4 + 3 = 7, so rooms 0 to 6 are tried. From 4 on the count alone would fit,
  // which catches an implementation that writes it before checking the whole size.
  for (std::uint32_t room = 0; room < size; ++room) {
    SCOPED_TRACE(::testing::Message() << room << " bytes of room");
    auto block = Block(room, 0x5A);
    unsigned char* cursor = block.get();
    EXPECT_THROW(text.Serialize(cursor, block.get() + room), exception::BufferOverflow);
    EXPECT_EQ(cursor, block.get());
    for (std::uint32_t i = 0; i < room; ++i) EXPECT_EQ(block[i], 0x5A);
  }
  unsigned char buffer[16];
  // The cursor lies 4 bytes beyond the end passed below. The remaining room is -4, which would
  // look like plenty if it were turned into an unsigned number before the check.
  unsigned char* pastEnd = buffer + 8;
  try {
    text.Serialize(pastEnd, buffer + 4);
    FAIL();
  } catch (const exception::BufferOverflow& e) {
    EXPECT_EQ(e.GetSourceLine(), 0);  // raised without a location
    EXPECT_EQ(e.GetSourceFile(), nullptr);
  }
  // Exactly the 7 bytes the form needs, this time through the char overload.
  char chars[7];
  char* charCursor = chars;
  text.Serialize(charCursor, chars + 7);
  EXPECT_EQ(charCursor, chars + 7);
}

TEST(WideStringSerializationTest, EveryTruncationFailsAndChangesNothing) {
  for (const SerializedCase& c : kSerialized) {
    for (std::size_t length = 0; length < c.bytes.size(); ++length) {
      SCOPED_TRACE(::testing::Message() << c.reason << ", first " << length << " bytes");
      auto block = Block(length, 0);
      std::memcpy(block.get(), c.bytes.data(), length);
      WideString target(L"keep");
      const unsigned char* cursor = block.get();
      try {
        // Lengths 0 to 3 cannot hold the count, longer ones hold fewer bytes than it announces.
        // The count must be checked before decoding: six bytes of the e-acute row end inside a
        // sequence, yet must not be reported as an invalid one.
        target.Deserialize(cursor, block.get() + length);
        FAIL() << "accepted";
      } catch (const exception::DeserializationError& e) {
        EXPECT_EQ(e.GetSourceFile(), nullptr);
      }
      EXPECT_EQ(cursor, block.get());
      EXPECT_EQ(WStr(target), L"keep");
    }
  }
}

TEST(WideStringSerializationTest, MalformedFormsAreRejected) {
  // For the huge count, 4 + 0xFFFFFFFF wraps to 3 in 32 bits, so the count has to be compared with
  // the bytes left, not added to the cursor first. In the last row the missing continuation byte
  // is in the buffer but outside the count, and must not be used.
  struct Case {
    const char* reason;
    std::string bytes;
    bool invalidSequence;  // otherwise a deserialization error
  } cases[] = {
      {"count 5, four bytes follow",
       std::string("\x05\x00\x00\x00"
                   "abcd",
                   8),
       false},
      {"three bytes only", std::string("\x00\x00\x00", 3), false},
      {"huge count",
       std::string("\xFF\xFF\xFF\xFF"
                   "a",
                   5),
       false},
      {"two-byte lead then ASCII", std::string("\x02\x00\x00\x00\xC3\x41", 6), true},
      {"sequence cut by the count", std::string("\x01\x00\x00\x00\xC3\xA9", 6), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    auto block = Block(c.bytes.size(), 0);
    std::memcpy(block.get(), c.bytes.data(), c.bytes.size());
    WideString target(L"keep");
    const unsigned char* cursor = block.get();
    if (c.invalidSequence) {
      EXPECT_THROW(target.Deserialize(cursor, block.get() + c.bytes.size()),
                   exception::InvalidSequence);
    } else {
      EXPECT_THROW(target.Deserialize(cursor, block.get() + c.bytes.size()),
                   exception::DeserializationError);
    }
    EXPECT_EQ(cursor, block.get());
    EXPECT_EQ(WStr(target), L"keep");
  }
}

TEST(WideStringSerializationTest, ReadsOneOfSeveralValues) {
  // Two values back to back; the cursor walks from one to the next.
  const std::string bytes = std::string(
      "\x01\x00\x00\x00"
      "x"
      "\x00\x00\x00\x00",
      9);
  const char* cursor = bytes.data();
  WideString first(L"long previous content here");
  // The end given is that of both values, so only the count tells where the first one stops: 4 + 1
  // = 5 of the 9 bytes are consumed.
  first.Deserialize(cursor, bytes.data() + bytes.size());
  EXPECT_EQ(WStr(first), L"x");
  EXPECT_EQ(first.Capacity(), 1u);  // more than twice the length: given back
  WideString second(L"y");
  // Continues at byte 5, where a count of 0 replaces the old text with nothing and takes the last
  // 4 bytes.
  second.Deserialize(cursor, bytes.data() + bytes.size());
  EXPECT_TRUE(second.IsEmpty());
  ExpectValid(second);
  EXPECT_EQ(cursor, bytes.data() + bytes.size());
}

}  // namespace
}  // namespace zorv::qor
