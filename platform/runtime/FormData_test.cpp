/*
 * Holds the form decoders to tables of literal inputs and to each other. UrlDecode and
 * ParseUrlEncoded are checked against written-out results; the on-demand path (UrlDecodedLength,
 * UrlDecodeInto, IndexUrlEncoded, FormValue) is then compared with those two, so an error in them
 * can show up there as well. The multipart tests separate a malformed body from an empty form. The
 * tests share no state.
 */
#include "platform/runtime/FormData.h"

#include <gtest/gtest.h>

namespace ws::platform::runtime {
namespace {

TEST(UrlDecode, Table) {
  struct Case {
    const char* in;
    bool plus;
    // A std::string, since the result of "%00x" holds a NUL byte: built from a plain literal it
    // would end there. The inputs carry NUL only as an escape, so const char* is enough for them.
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
  // Seven pieces between the '&' signs, one of them empty and skipped, leave six fields: a, b,
  // flag, a, an empty name, c. ASSERT stops here on another count, as the lines below index up to
  // f[5].
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(f[0].name, "a");
  EXPECT_EQ(f[0].value, "1");
  EXPECT_EQ(f[1].name, "b");
  // Splitting comes before decoding, so the escaped '=' of x%3Dy ends up in the value and
  // separates nothing.
  EXPECT_EQ(f[1].value, "x=y");
  EXPECT_EQ(f[2].name, "flag");
  EXPECT_EQ(f[2].value, "");
  EXPECT_EQ(f[4].name, "");
  EXPECT_EQ(f[5].value, "");
  ASSERT_NE(FindField(f, "a"), nullptr);
  EXPECT_EQ(*FindField(f, "a"), "1") << "first occurrence wins";
  EXPECT_EQ(FindField(f, "A"), nullptr) << "names are case-sensitive";
}

// The pieces a form value is read with when decoded only on demand must
// agree with UrlDecode on every input: length first, then the bytes.
TEST(UrlDecodeInto, AgreesWithUrlDecodeAndCountedLength) {
  struct Case {
    std::string in;
    const char* why;
  } cases[] = {
      {"plain-run_of_text", "no escapes"},
      {"a+b+%2B", "blanks and an escaped plus"},
      {"%41%4a%4A", "escapes in either case"},
      {"%%41", "percent before an escape"},
      {"%4%41", "short escape before a complete one"},
      {"%G1%1G", "non-hex digits kept"},
      {"tail%", "lone percent at the end"},
      {"tail%4", "escape cut short at the end"},
      {std::string("a%00b\0c", 7), "NUL bytes, decoded and raw"},
      {"", "empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (bool plus : {true, false}) {
      const std::string expected = UrlDecode(c.in, plus);
      // The length function takes no plus flag: a '+' is one byte whether kept or turned into a
      // blank. Only a complete escape shrinks, three bytes to one, so "%4%41" counts 3.
      EXPECT_EQ(UrlDecodedLength(c.in), expected.size());
      // Decoding never lengthens text, so in.size() bytes hold any result; the one extra byte
      // keeps a '#' behind the value even when nothing shrinks, as with "plain-run_of_text".
      std::string out(c.in.size() + 1, '#');
      char* end = UrlDecodeInto(c.in, plus, &out[0]);
      EXPECT_EQ(std::string(&out[0], end), expected);
      EXPECT_EQ(out[static_cast<std::size_t>(end - &out[0])], '#') << "wrote past the value";
    }
  }
}

TEST(IndexUrlEncoded, SplitsLikeParseAndLeavesValuesInPlace) {
  struct Case {
    const char* body;
    const char* why;
  } cases[] = {
      {"a=1&&b=x%3Dy&flag&a=2&=v&c=", "repeats, empty pieces, no '=', empty name and value"},
      {"na%6De=v+1&n+m=%41&", "encoded names, trailing '&'"},
      {"k=a=b&k2==", "'=' inside the value"},
      {"&&&", "only separators"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string body = c.body;
    const FormFields parsed = ParseUrlEncoded(body);
    const EncodedFields index = IndexUrlEncoded(body);
    ASSERT_EQ(index.size(), parsed.size());
    for (std::size_t i = 0; i < index.size(); ++i) {
      EXPECT_EQ(index[i].name, parsed[i].name);
      // Checked before substr, which throws for an offset past the end and silently clips a length
      // that is too long. An offset equal to body.size() is allowed, for an empty value at the
      // end.
      ASSERT_LE(index[i].valueOffset + index[i].valueLength, body.size());
      const FormValue value{
          std::string_view(body).substr(index[i].valueOffset, index[i].valueLength), true};
      EXPECT_EQ(value.Decoded(), parsed[i].value);
      EXPECT_EQ(value.Length(), parsed[i].value.size());
    }
  }
  const EncodedFields index = IndexUrlEncoded("a=1&b=2&a=3");
  const EncodedField* a = FindEncodedField(index, "a");
  ASSERT_NE(a, nullptr);
  // The two values of a lie at offsets 2 and 10, so the offset tells which field was found.
  EXPECT_EQ(a->valueOffset, 2u) << "first occurrence wins";
  EXPECT_EQ(FindEncodedField(index, "B"), nullptr) << "names are case-sensitive";
}

TEST(FormValue, DecodedTextIsCopiedUnchanged) {
  // Read as URL-encoded, this text would give the four bytes "a bA"; with the flag false it keeps
  // all six.
  const FormValue value{"a+b%41", false};
  EXPECT_EQ(value.Length(), 6u);
  EXPECT_EQ(value.Decoded(), "a+b%41");
  // Exactly six bytes: CopyTo adds no NUL, so none needs room.
  char out[6];
  EXPECT_EQ(value.CopyTo(out), out + 6);
  EXPECT_EQ(std::string(out, 6), "a+b%41");
}

TEST(ContentType, Recognition) {
  EXPECT_TRUE(IsUrlEncodedForm("application/x-www-form-urlencoded"));
  EXPECT_TRUE(IsUrlEncodedForm("Application/X-WWW-Form-Urlencoded; charset=UTF-8"));
  EXPECT_FALSE(IsUrlEncodedForm("text/plain"));
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=abc"), "abc");
  // The ';' inside the quotes belongs to the boundary and must not end the parameter.
  EXPECT_EQ(MultipartBoundary("multipart/form-data; charset=x; boundary=\"a b;c\""), "a b;c");
  EXPECT_EQ(MultipartBoundary("multipart/form-data"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/mixed; boundary=abc"), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary="), std::nullopt);
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=\"open"), std::nullopt);
}

TEST(ParseMultipart, FieldsFilesAndBinaryContent) {
  // The second part starts with a NUL byte, hence the explicit length 23, and contains --XyZ away
  // from the start of a line, where it is content. The CRLF inside the first value stays, while
  // the one before a delimiter belongs to the delimiter.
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
  // The first delimiter is also the closing one. The result is a present but empty list, which a
  // caller can tell from the nothing of a malformed body.
  std::optional<FormFields> empty = ParseMultipart("--B--\r\n", "B");
  ASSERT_TRUE(empty.has_value()) << "a body with no parts is a valid, empty form";
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace ws::platform::runtime
