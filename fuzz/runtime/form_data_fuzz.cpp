// The host's request-to-inputs mapping. The first byte picks what the rest
// is: a query string or URL-encoded body (the indexed fields agree with the
// parsed ones, every decoder gives the same text, and the fields encoded
// again parse to the same fields), or a Content-Type line and a multipart
// body (parsed fields lie inside the body; fields written as a multipart
// body with a boundary found in none of them parse back unchanged).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/runtime/FormData.h"

using namespace ws::platform::runtime;

namespace {

std::string Encode(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : text) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

bool SameFields(const FormFields& a, const FormFields& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].value != b[i].value) return false;
  }
  return true;
}

void CheckUrlEncoded(std::string_view text) {
  for (bool plus : {false, true}) {
    const std::string decoded = UrlDecode(text, plus);
    if (UrlDecodedLength(text) != decoded.size()) std::abort();
    std::string into(text.size() + 1, '\x7f');
    const char* end = UrlDecodeInto(text, plus, &into[0]);
    if (end < into.data() || static_cast<std::size_t>(end - into.data()) != decoded.size())
      std::abort();
    if (into.compare(0, decoded.size(), decoded) != 0 || into[text.size()] != '\x7f') std::abort();
  }
  const FormFields fields = ParseUrlEncoded(text);
  const EncodedFields indexed = IndexUrlEncoded(text);
  if (fields.size() != indexed.size()) std::abort();
  std::string again;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const EncodedField& e = indexed[i];
    if (e.name != fields[i].name || e.valueOffset > text.size() ||
        e.valueLength > text.size() - e.valueOffset) {
      std::abort();
    }
    const FormValue value{text.substr(e.valueOffset, e.valueLength), true};
    if (value.Decoded() != fields[i].value || value.Length() != fields[i].value.size())
      std::abort();
    std::string copied(value.Length(), '\0');
    if (value.CopyTo(&copied[0]) != copied.data() + copied.size() || copied != fields[i].value)
      std::abort();
    const EncodedField* first = FindEncodedField(indexed, fields[i].name);
    const std::string* firstValue = FindField(fields, fields[i].name);
    if (first == nullptr || firstValue == nullptr || first->name != fields[i].name) std::abort();
    if (fields[i].name.empty()) continue;  // "=v" and "&" pieces do not come back alike
    if (!again.empty()) again += '&';
    again += Encode(fields[i].name) + "=" + Encode(fields[i].value);
  }
  FormFields named;
  for (const FormField& f : fields) {
    if (!f.name.empty()) named.push_back(f);
  }
  if (!SameFields(ParseUrlEncoded(again), named)) std::abort();
}

void CheckMultipart(std::string_view input) {
  const std::size_t line = input.find('\n');
  const std::string_view contentType = input.substr(0, line);
  const std::string_view body =
      line == std::string_view::npos ? std::string_view() : input.substr(line + 1);
  IsUrlEncodedForm(contentType);
  const std::optional<std::string> boundary = MultipartBoundary(contentType);
  if (!boundary) return;
  if (boundary->empty()) std::abort();
  const std::optional<FormFields> fields = ParseMultipart(body, *boundary);
  if (!fields) return;
  for (const FormField& f : *fields) {
    if (body.find(f.value) == std::string_view::npos) std::abort();
  }
  // The same fields written out again with a boundary none of them holds
  // (names with a line end cannot be written in this form; a quote or a
  // backslash is escaped).
  for (const FormField& f : *fields) {
    if (f.name.find_first_of("\r\n") != std::string::npos) return;
  }
  std::string fresh = "b0undary";
  for (bool clash = true; clash; fresh += 'x') {
    if (fresh.size() > 60) return;
    clash = false;
    for (const FormField& f : *fields) clash = clash || f.value.find(fresh) != std::string::npos;
    if (!clash) break;
  }
  std::string written;
  for (const FormField& f : *fields) {
    std::string quoted;
    for (char c : f.name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    written += "--" + fresh + "\r\nContent-Disposition: form-data; name=\"" + quoted +
               "\"\r\n\r\n" + f.value + "\r\n";
  }
  written += "--" + fresh + "--\r\n";
  const std::optional<FormFields> back = ParseMultipart(written, fresh);
  if (!back || !SameFields(*back, *fields)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    CheckMultipart(input);
  } else {
    CheckUrlEncoded(input);
  }
  return 0;
}
