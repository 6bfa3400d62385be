#include "service/ApiKeyText.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace ws::runtime::sysAdmin {
namespace {

using zorv::qor::NarrowString;

std::string Std(const NarrowString& s) { return std::string(s.CStr(), s.Length()); }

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
      {std::string("A\0" "1:B2:3", 8), ApiKeyParse::kOk, nullptr, "B2", 3},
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
    NarrowString first("untouched");
    NarrowString second("untouched");
    std::int32_t number = 99;
    EXPECT_EQ(ParseApiKeyText(c.text.data(), static_cast<std::uint32_t>(c.text.size()), first, second, number),
              c.expected);
    if (c.expected == ApiKeyParse::kOk) {
      if (c.first != nullptr) {
        EXPECT_EQ(Std(first), c.first);
      } else {
        EXPECT_EQ(Std(first), std::string("A\0" "1", 3));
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
    if (*c.first != '\0') {
      ASSERT_EQ(ParseApiKeyText(text.CStr(), text.Length(), first, second, number), ApiKeyParse::kOk);
      EXPECT_EQ(number, c.number);
    }
  }
}

}  // namespace
}  // namespace ws::runtime::sysAdmin
