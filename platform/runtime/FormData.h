// Decoding of the request parts that carry named values: URL-encoded text
// (query strings and application/x-www-form-urlencoded bodies) and
// multipart/form-data bodies. Pure functions on byte strings; safe to use
// from several threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ws::platform::runtime {

struct FormField {
  std::string name;
  std::string value;
};

// Fields in the order they appear in the request; names may repeat.
using FormFields = std::vector<FormField>;

// Decodes %XX escapes (either case); with plusIsSpace a '+' becomes a blank.
// A '%' not followed by two hexadecimal digits is kept as it is.
std::string UrlDecode(std::string_view text, bool plusIsSpace);

// The length UrlDecode(text, plusIsSpace) has, counted without decoding.
std::size_t UrlDecodedLength(std::string_view text);

// Decodes text as UrlDecode does into out, which has room for
// UrlDecodedLength(text) bytes (text.size() always suffices); returns the
// end of what was written. No terminating NUL is added.
char* UrlDecodeInto(std::string_view text, bool plusIsSpace, char* out);

// Splits "a=1&b=2" into fields and decodes names and values ('+' is a
// blank). A piece without '=' is a field with an empty value; empty pieces
// ("a=1&&b=2") are skipped.
FormFields ParseUrlEncoded(std::string_view text);

// A field of URL-encoded text, split as ParseUrlEncoded does: the decoded
// name and where the still encoded value lies in the text (an offset from
// its start and a length).
struct EncodedField {
  std::string name;
  std::size_t valueOffset = 0;
  std::size_t valueLength = 0;
};
using EncodedFields = std::vector<EncodedField>;

// The fields of text in order, names decoded, values left where they are:
// a form body of megabytes is decoded only as far as a reader asks.
EncodedFields IndexUrlEncoded(std::string_view text);

// The first field named name (exact, case-sensitive match), or null.
const EncodedField* FindEncodedField(const EncodedFields& fields, std::string_view name);

// A form value as a request holds it: text already decoded, or URL-encoded
// text ('+' is a blank) that is decoded each time it is read. The text must
// outlive the value.
struct FormValue {
  std::string_view text;
  bool urlEncoded = false;

  // Length of the decoded value.
  std::size_t Length() const;
  // Writes the decoded value (Length() bytes, no NUL) to out; returns the end.
  char* CopyTo(char* out) const;
  std::string Decoded() const;
};

// The boundary parameter of a multipart/form-data Content-Type value (the
// media type compared without regard to case, quotes removed), or nothing
// when the type is another one or has no usable boundary.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

// True when the media type of contentType is application/x-www-form-urlencoded.
bool IsUrlEncodedForm(std::string_view contentType);

// Parses a multipart/form-data body with the given boundary. Every part
// with a Content-Disposition "form-data" name becomes a field holding the
// part's bytes unchanged (file parts included). Returns nothing when the
// body is malformed: no opening delimiter, a part without a blank line after
// its headers, or no closing delimiter. Parts without a name are skipped.
std::optional<FormFields> ParseMultipart(std::string_view body, std::string_view boundary);

// The value of the first field named name (exact, case-sensitive match),
// or null.
const std::string* FindField(const FormFields& fields, std::string_view name);

}  // namespace ws::platform::runtime
