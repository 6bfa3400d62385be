/*
 * Checks the key text in both directions: parsing against a table of expected results and against
 * the foundation's Tokenizer and StringToInteger, and joining against fixed texts, IntegerToString
 * and the capacity of the resulting string. The comparison tests hold the hand-written code to the
 * units it stands in for, so a change to the parsing rules has to show up in the table and in that
 * comparison alike.
 */
#include "service/ApiKeyText.h"

#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorv/qor/Exception.h"
#include "zorv/qor/Tokenizer.h"
#include "zorv/qor/osdep/IntegerToString.h"
#include "zorv/qor/osdep/StringToInteger.h"

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::NarrowString;

// Copies by length and not up to the first NUL, because some of the texts have a NUL inside a
// field.
std::string Std(const NarrowString& s) { return std::string(s.CStr(), s.Length()); }

// Spells out the expected result for each text. Runs of colons count as one, so A1::::B2 has only
// two fields; 4294967296 overflows while its digits are gathered, whereas 2147483648 fits 32
// unsigned bits and fails on its sign.
TEST(ParseApiKeyText, SplitsOnColonsAndReadsTheNumberLeniently) {
  struct Case {
    std::string text;
    ApiKeyParse expected;
    const char* first;
    const char* second;
    std::int32_t number;
  } cases[] = {
      {"A1:B2:7", ApiKeyParse::kOk, "A1", "B2", 7},
      {"A1::B2:7", ApiKeyParse::kOk, "A1", "B2", 7},
      {":A1:B2:7", ApiKeyParse::kOk, "A1", "B2", 7},
      {":::A1:::B2:::7:::", ApiKeyParse::kOk, "A1", "B2", 7},
      {"A1:B2:7:9", ApiKeyParse::kOk, "A1", "B2", 7},
      {"A1:B2:7x", ApiKeyParse::kOk, "A1", "B2", 7},
      {"A1:B2:x7", ApiKeyParse::kOk, "A1", "B2", 0},
      {"A1:B2:  42abc", ApiKeyParse::kOk, "A1", "B2", 42},
      {"A1:B2:+5", ApiKeyParse::kOk, "A1", "B2", 5},
      {"A1:B2:-12", ApiKeyParse::kOk, "A1", "B2", -12},
      {"A1:B2:2147483647", ApiKeyParse::kOk, "A1", "B2", INT_MAX},
      {"A1:B2:-2147483648", ApiKeyParse::kOk, "A1", "B2", INT_MIN},
      {std::string("A\0"
                   "1:B2:3",
                   8),
       ApiKeyParse::kOk, nullptr, "B2", 3},
      {"A1:B2:2147483648", ApiKeyParse::kBadNumber, "", "", 0},
      {"A1:B2:-2147483649", ApiKeyParse::kBadNumber, "", "", 0},
      {"A1:B2:4294967296", ApiKeyParse::kBadNumber, "", "", 0},
      {"A1:B2:99999999999", ApiKeyParse::kBadNumber, "", "", 0},
      {"A1:B2:-", ApiKeyParse::kBadNumber, "", "", 0},
      {"A1:B2:-0", ApiKeyParse::kBadNumber, "", "", 0},
      {"A1:B2", ApiKeyParse::kTooFewFields, "", "", 0},
      {"A1:B2:", ApiKeyParse::kTooFewFields, "", "", 0},
      {"A1::::B2", ApiKeyParse::kTooFewFields, "", "", 0},
      {"", ApiKeyParse::kTooFewFields, "", "", 0},
      {":::", ApiKeyParse::kTooFewFields, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Recognisable values, so that the failure branch can prove that the parser wrote to none of
    // its outputs.
    NarrowString first("untouched");
    NarrowString second("untouched");
    std::int32_t number = 99;
    EXPECT_EQ(ParseApiKeyText(c.text.data(), static_cast<std::uint32_t>(c.text.size()), first,
                              second, number),
              c.expected);
    if (c.expected == ApiKeyParse::kOk) {
      // A null first marks the one case whose first field contains a NUL, which a C string could
      // not express.
      if (c.first != nullptr) {
        EXPECT_EQ(Std(first), c.first);
      } else {
        // The literal is in two pieces because \0 followed directly by 1 would be read as a single
        // octal escape; the length 3 counts the NUL.
        EXPECT_EQ(Std(first), std::string("A\0"
                                          "1",
                                          3));
      }
      EXPECT_EQ(Std(second), c.second);
      EXPECT_EQ(number, c.number);
    } else {
      EXPECT_EQ(Std(first), "untouched");
      EXPECT_EQ(Std(second), "untouched");
      EXPECT_EQ(number, 99);
    }
  }
}

// The key text is split on ':' without empty tokens and its third field is
// read as a lenient signed base-10 number; the parser must agree with the
// foundation's Tokenizer and StringToInteger on every text.
TEST(ParseApiKeyText, AgreesWithTokenizerAndStringToInteger) {
  // No results are listed here, as the foundation supplies them. The texts concentrate on signs,
  // blanks, bytes above 0x7F, NUL bytes and the edges of the signed and unsigned 32-bit ranges.
  const std::vector<std::string> texts = {
      "A1:B2:7",
      "::A1::B2::7::",
      "A1:B2:7:9:10",
      "A1:B2",
      "A1",
      "",
      ":",
      "A1:B2:",
      "A1:B2: \t\v\f\r\n7",
      "A1:B2:+",
      "A1:B2:-",
      "A1:B2:-0",
      "A1:B2:+0",
      "A1:B2:--1",
      "A1:B2:+-1",
      "A1:B2:- 1",
      "A1:B2:0x1F",
      "A1:B2:007",
      "A1:B2:7 8",
      "A1:B2:\xff"
      "7",
      "A1:B2:\xb2"
      "7",
      "A1:B2:2147483647",
      "A1:B2:2147483648",
      "A1:B2:-2147483648",
      "A1:B2:-2147483649",
      "A1:B2:4294967295",
      "A1:B2:-4294967295",
      "A1:B2:4294967296",
      "A1:B2:42949672950",
      std::string("A1:B2:4\0"
                  "2",
                  9),
      std::string("A\0:\0B:\0", 7),
      std::string("A1:B2:\0"
                  "7",
                  8),
  };
  for (const std::string& text : texts) {
    // PrintToString escapes the NUL and non-ASCII bytes, which would garble or cut the trace if
    // printed raw.
    SCOPED_TRACE(::testing::PrintToString(text));
    const NarrowString whole(text.data(), static_cast<std::uint32_t>(text.size()));
    zorv::qor::Tokenizer<NarrowString> tokenizer(whole, NarrowString(":"), false);
    // At most three tokens are drawn, since the parser ignores later fields too.
    std::vector<NarrowString> tokens;
    while (tokens.size() < 3 && tokenizer.HasMoreTokens()) tokens.push_back(tokenizer.NextToken());
    ApiKeyParse expected = ApiKeyParse::kTooFewFields;
    std::int32_t expectedNumber = 0;
    if (tokens.size() == 3) {
      // Only UnableToConvert stands for a bad number; another exception would leave the test and
      // fail it.
      try {
        expectedNumber = zorv::qor::osdep::StringToInteger<std::int32_t>(tokens[2], 10);
        expected = ApiKeyParse::kOk;
      } catch (const zorv::qor::exception::UnableToConvert&) {
        expected = ApiKeyParse::kBadNumber;
      }
    }

    NarrowString first;
    NarrowString second;
    std::int32_t number = 0;
    ASSERT_EQ(ParseApiKeyText(text.data(), static_cast<std::uint32_t>(text.size()), first, second,
                              number),
              expected);
    if (expected == ApiKeyParse::kOk) {
      EXPECT_EQ(Std(first), Std(tokens[0]));
      EXPECT_EQ(Std(second), Std(tokens[1]));
      EXPECT_EQ(number, expectedNumber);
    }
  }
}

// Joins the parts and then parses the result back, so the two functions are shown to agree on the
// format, down to INT_MIN.
TEST(AppendApiKeyText, JoinsThePartsWithColons) {
  struct Case {
    const char* first;
    const char* second;
    std::int32_t number;
    const char* text;
  } cases[] = {
      {"A1", "B2", 7, "A1:B2:7"},
      {"A1", "B2", -7, "A1:B2:-7"},
      {"", "", 0, "::0"},
      {"k", "s", INT_MIN, "k:s:-2147483648"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NarrowString text;
    AppendApiKeyText(NarrowString(c.first), NarrowString(c.second), c.number, text);
    EXPECT_EQ(Std(text), c.text);
    NarrowString first, second;
    std::int32_t number = 0;
    // An empty first part does not survive the way back: ::0 holds the single field 0 and would
    // give kTooFewFields.
    if (*c.first != '\0') {
      ASSERT_EQ(ParseApiKeyText(text.CStr(), text.Length(), first, second, number),
                ApiKeyParse::kOk);
      EXPECT_EQ(number, c.number);
    }
  }
}

// The number is written as the foundation's base-10 IntegerToString writes
// it.
TEST(AppendApiKeyText, WritesTheNumberAsIntegerToStringDoes) {
  // Zero, both signs, a number ending in zero and both ends of the range, where a sign or digit
  // count would go wrong first.
  const std::int32_t numbers[] = {0, 7, -7, 10, -1, 1000000000, INT_MAX, INT_MIN, INT_MIN + 1};
  for (std::int32_t number : numbers) {
    SCOPED_TRACE(number);
    NarrowString text;
    AppendApiKeyText(NarrowString("k"), NarrowString("s"), number, text);
    const NarrowString digits(zorv::qor::osdep::IntegerToString(number, 10));
    EXPECT_EQ(Std(text), "k:s:" + Std(digits));
  }
}

// A string that grows part way through is moved to a new block and the old
// one, holding the key text so far, is freed unwiped. The text must reach
// its full length with a single growth from empty.
TEST(AppendApiKeyText, GrowsTheTextOnlyOnce) {
  struct Case {
    const char* first;
    const char* second;
    std::int32_t number;
  } cases[] = {
      {"A1", "B2", 7},
      {"a-long-first-part-of-the-key", "and-an-even-longer-second-part-of-it", -2147483647 - 1},
      {"", "second", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.second);
    NarrowString text;
    AppendApiKeyText(NarrowString(c.first), NarrowString(c.second), c.number, text);
    // A string that reserves the final length in one step shows the capacity a single growth
    // gives. A text that had grown in stages could end with another capacity, so the two are
    // compared.
    NarrowString grownOnce;
    grownOnce.Reserve(text.Length());
    EXPECT_EQ(text.Capacity(), grownOnce.Capacity());
  }
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
