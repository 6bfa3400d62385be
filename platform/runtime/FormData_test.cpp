#include "platform/runtime/FormData.h"

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

TEST(UrlDecode, Table) {
  struct Case {
    const char* in;
    bool plus;
    std::string out;
    const char* why;
  } cases[] = {
      {"a%20b", false, "a b", "escape"},
      {"a+b", true, "a b", "plus as blank in forms"},
      {"a+b", false, "a+b", "plus kept in paths"},
      {"%2B%2b", true, "++", "escaped plus, either case"},
      {"%zz%4", true, "%zz%4", "broken escapes kept"},
      {"%", true, "%", "lone percent"},
      {"%00x", true, std::string("\0x", 2), "NUL byte decoded"},
      {"%E2%82%AC", false, "\xE2\x82\xAC", "UTF-8 bytes"},
      {"ab%41cd+ef", true, "abAcd ef", "plain runs around escapes"},
      {"xy%4", true, "xy%4", "escape cut short at the end"},
      {"a+%41+%+", false, "a+A+%+", "plus kept beside escapes in paths"},
      {"", true, "", "empty text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(UrlDecode(c.in, c.plus), c.out);
  }
}

TEST(ParseUrlEncoded, FieldsInOrderWithRepeatsAndEmptyPieces) {
  FormFields f = ParseUrlEncoded("a=1&&b=x%3Dy&flag&a=2&=v&c=");
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].name, "a");
  EXPECT_EQ(f[0].value, "1");
  EXPECT_EQ(f[1].name, "b");
  EXPECT_EQ(f[1].value, "x=y");
  EXPECT_EQ(f[2].name, "flag");
  EXPECT_EQ(f[2].value, "");
  EXPECT_EQ(f[4].name, "");
  EXPECT_EQ(f[5].value, "");
  ASSERT_NE(FindField(f, "a"), nullptr);
  EXPECT_EQ(*FindField(f, "a"), "1") << "first occurrence wins";
  EXPECT_EQ(FindField(f, "A"), nullptr) << "names are case-sensitive";
}

TEST(ContentType, Recognition) {
  EXPECT_TRUE(IsUrlEncodedForm("application/x-www-form-urlencoded"));
  EXPECT_TRUE(IsUrlEncodedForm("Application/X-WWW-Form-Urlencoded; charset=UTF-8"));
  EXPECT_FALSE(IsUrlEncodedForm("text/plain"));
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(MultipartBoundary("multipart/form-data; charset=x; boundary=\"a b;c\""), "a b;c");
  EXPECT_EQ(MultipartBoundary("multipart/form-data"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/mixed; boundary=abc"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary="), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=\"open"), std::nullopt);
}

TEST(ParseMultipart, FieldsFilesAndBinaryContent) {
  std::string body =
      "preamble\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"k\"\r\n"
      "\r\n"
      "value with\r\nline break\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"zipped\"; filename=\"a.bin\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n" +
      std::string("\0\x01--XyZ-not-a-delimiter", 23) +
      "\r\n"
      "--XyZ\r\n"
      "Content-Disposition: attachment\r\n"
      "\r\n"
      "no name, skipped\r\n"
      "--XyZ--\r\n";
  std::optional<FormFields> f = ParseMultipart(body, "XyZ");
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->size(), 2u);
  EXPECT_EQ((*f)[0].name, "k");
  EXPECT_EQ((*f)[0].value, "value with\r\nline break");
  EXPECT_EQ((*f)[1].name, "zipped");
  EXPECT_EQ((*f)[1].value, std::string("\0\x01--XyZ-not-a-delimiter", 23));
}

TEST(ParseMultipart, MalformedBodiesAreRejected) {
  struct Case {
    std::string body;
    const char* why;
  } cases[] = {
      {"", "empty body"},
      {"--other\r\n\r\nx\r\n--other--", "wrong boundary"},
      {"--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue", "no closing delimiter"},
      {"--B\r\nContent-Disposition: form-data; name=\"a\"", "headers never end"},
      {"--Bjunk\r\n\r\nx\r\n--B--", "garbage after the delimiter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(ParseMultipart(c.body, "B").has_value());
  }
  std::optional<FormFields> empty = ParseMultipart("--B--\r\n", "B");
  ASSERT_TRUE(empty.has_value()) << "a body with no parts is a valid, empty form";
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace ws::platform::runtime
