/*
 * Reads HTML form bodies in both encodings, URL-encoded and multipart/form-data, and the
 * Content-Type values that tell them apart. For large URL-encoded bodies, IndexUrlEncoded decodes
 * just the names and records where each value lies, so the body must be kept until the values are
 * read; ParseUrlEncoded builds on it and decodes everything. FormValue works in two steps: Length
 * gives the exact room that CopyTo then fills. A broken escape is kept as plain text, whereas a
 * broken multipart body is refused as a whole.
 */
#include "platform/runtime/FormData.h"

#include <algorithm>
#include <cstring>

#include "zorv/qor/Ascii.h"

namespace ws::platform::runtime {
namespace {

using zorv::qor::EqualsNoCaseAscii;
using zorv::qor::HexValue;

// HTTP's optional white space.
constexpr std::string_view kOws = " \t";

std::string_view TrimOws(std::string_view text) { return zorv::qor::TrimAscii(text, kOws); }

std::string_view MediaType(std::string_view contentType) {
  // Without a ';', find gives npos and substr takes the whole text. Case is kept, so callers
  // compare without regard to it.
  return TrimOws(contentType.substr(0, contentType.find(';')));
}

// Finds parameter `wanted` in a header value "type; a=1; b=\"x y\"".
std::optional<std::string> HeaderParameter(std::string_view value, std::string_view wanted) {
  // pos stands on the ';' before the next parameter in each round, and the first parameter with
  // the wanted name wins.
  std::size_t pos = value.find(';');
  while (pos != std::string_view::npos) {
    std::string_view rest = value.substr(pos + 1);
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view name = TrimOws(rest.substr(0, eq));
    std::string_view after = rest.substr(eq + 1);
    while (!after.empty() && (after.front() == ' ' || after.front() == '\t'))
      after.remove_prefix(1);
    std::string parsed;
    std::size_t consumed = 0;
    // Inside quotes a ';' is part of the value, so the end must be found by scanning and not by
    // searching for ';'.
    if (!after.empty() && after.front() == '"') {
      std::size_t i = 1;
      bool closed = false;
      for (; i < after.size(); ++i) {
        // A backslash makes the next character literal, so a quoted \" adds a quote and does not
        // close the value.
        if (after[i] == '\\' && i + 1 < after.size()) {
          parsed += after[++i];
        } else if (after[i] == '"') {
          closed = true;
          ++i;
          break;
        } else {
          parsed += after[i];
        }
      }
      if (!closed) return std::nullopt;
      consumed = i;
    } else {
      consumed = after.find(';');
      if (consumed == std::string_view::npos) consumed = after.size();
      parsed = std::string(TrimOws(after.substr(0, consumed)));
    }
    if (EqualsNoCaseAscii(name, wanted)) return parsed;
    std::size_t next = after.find(';', consumed);
    if (next == std::string_view::npos) return std::nullopt;
    // next counts from the start of after, which views the same buffer as value, so the pointers
    // give the offset in value. In "t; a=1; b=2", after starts at 5 and next is 1, so pos becomes
    // 6, the second ';'.
    pos = static_cast<std::size_t>(after.data() + next - value.data());
  }
  return std::nullopt;
}

}  // namespace

// Must follow the same escape rule as UrlDecodeInto, because callers size their buffer by it.
// "a%20b" gives 5 - 2 = 3; a '+' does not change the length.
std::size_t UrlDecodedLength(std::string_view text) {
  // Only a complete escape changes the length: three bytes become one.
  std::size_t length = text.size();
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* hit = std::memchr(p, '%', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    p = static_cast<const char*>(hit);
    if (end - p > 2 && HexValue(p[1]) >= 0 && HexValue(p[2]) >= 0) {
      length -= 2;
      p += 3;
    } else {
      // Steps over the '%' alone, since an escape may start right behind it: "%%41" decodes to
      // "%A", length 2.
      ++p;
    }
  }
  return length;
}

// Writes from out on and returns the position after the last byte, without a terminating zero. The
// caller provides the room; text.size() bytes are always enough, as decoding never lengthens.
char* UrlDecodeInto(std::string_view text, bool plusIsSpace, char* out) {
  if (text.empty()) return out;
  const char* p = text.data();
  const char* const end = p + text.size();
  // Runs without escapes are copied as a whole: form bodies carry megabytes
  // of plain text. The next '%' and '+' are searched once each and again
  // only when passed.
  const auto next = [end](const char* from, char c) {
    const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return hit != nullptr ? static_cast<const char*>(hit) : end;
  };
  const char* percent = next(p, '%');
  // When '+' is ordinary text, plus stays at end and so does not cut a run short.
  const char* plus = plusIsSpace ? next(p, '+') : end;
  while (p < end) {
    if (percent < p) percent = next(p, '%');
    if (plus < p) plus = next(p, '+');
    // The nearer of the two marks ends the run. For "a+b%21" the rounds copy "a" and write a
    // space, then copy "b" and write '!'.
    const char* run = percent < plus ? percent : plus;
    const std::size_t runLength = static_cast<std::size_t>(run - p);
    if (runLength > 0) std::memcpy(out, p, runLength);
    out += runLength;
    // No mark is left, so the copy above was the tail of the text.
    if (run == end) break;
    p = run;
    const char c = *p;
    // Needs two bytes after the '%'. A short or non-hex escape falls through, and its '%' is
    // copied as it stands.
    if (c == '%' && end - p > 2) {
      int hi = HexValue(p[1]);
      int lo = HexValue(p[2]);
      if (hi >= 0 && lo >= 0) {
        *out++ = static_cast<char>(hi * 16 + lo);
        p += 3;
        continue;
      }
    }
    *out++ = (plusIsSpace && c == '+') ? ' ' : c;
    ++p;
  }
  return out;
}

std::string UrlDecode(std::string_view text, bool plusIsSpace) {
  std::string out(text.size(), '\0');
  char* const begin = out.empty() ? nullptr : &out[0];
  // The string starts at the largest possible size and is cut to what was written. For empty text
  // both pointers are null and the difference is 0.
  out.resize(static_cast<std::size_t>(UrlDecodeInto(text, plusIsSpace, begin) - begin));
  return out;
}

EncodedFields IndexUrlEncoded(std::string_view text) {
  EncodedFields fields;
  // There is at most one field more than there are '&', so the vector does not grow while it is
  // filled.
  fields.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '&')) + 1);
  // Taken before the loop shortens text, since the offsets count from the start of the whole body.
  const char* const base = text.data();
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    // Skips the empty pieces of "a=1&&b=2".
    if (piece.empty()) continue;
    // Only the first '=' splits, so "a=b=c" is name "a" with value "b=c".
    std::size_t eq = piece.find('=');
    EncodedField field;
    if (eq == std::string_view::npos) {
      field.name = UrlDecode(piece, true);
    } else {
      field.name = UrlDecode(piece.substr(0, eq), true);
      // For "a=1&bc=2" the second value gets offset 7 and length 1, still encoded.
      field.valueOffset = static_cast<std::size_t>(piece.data() + eq + 1 - base);
      field.valueLength = piece.size() - eq - 1;
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

FormFields ParseUrlEncoded(std::string_view text) {
  EncodedFields index = IndexUrlEncoded(text);
  FormFields fields;
  fields.reserve(index.size());
  for (EncodedField& f : index) {
    fields.push_back(
        {std::move(f.name), UrlDecode(text.substr(f.valueOffset, f.valueLength), true)});
  }
  return fields;
}

// Compares decoded names with regard to case; the first of several equal names wins. The pointer
// lasts only as long as the vector is unchanged.
const EncodedField* FindEncodedField(const EncodedFields& fields, std::string_view name) {
  for (const EncodedField& f : fields) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::size_t FormValue::Length() const { return urlEncoded ? UrlDecodedLength(text) : text.size(); }

char* FormValue::CopyTo(char* out) const {
  if (urlEncoded) return UrlDecodeInto(text, true, out);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!text.empty()) std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

std::string FormValue::Decoded() const {
  return urlEncoded ? UrlDecode(text, true) : std::string(text);
}

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
  if (!EqualsNoCaseAscii(MediaType(contentType), "multipart/form-data")) return std::nullopt;
  std::optional<std::string> boundary = HeaderParameter(contentType, "boundary");
  // RFC 2046: 1 to 70 characters.
  if (!boundary || boundary->empty() || boundary->size() > 70) return std::nullopt;
  return boundary;
}

bool IsUrlEncodedForm(std::string_view contentType) {
  return EqualsNoCaseAscii(MediaType(contentType), "application/x-www-form-urlencoded");
}

// Returns the named parts in body order, or nothing when the body breaks off or a delimiter line
// is malformed; fields already read are then dropped.
std::optional<FormFields> ParseMultipart(std::string_view body, std::string_view boundary) {
  if (boundary.empty()) return std::nullopt;
  const std::string delimiter = "--" + std::string(boundary);
  // The first delimiter opens the body or follows a preamble line.
  std::size_t pos;
  if (body.substr(0, delimiter.size()) == delimiter) {
    pos = delimiter.size();
  } else {
    std::size_t found = body.find("\r\n" + delimiter);
    if (found == std::string_view::npos) return std::nullopt;
    pos = found + 2 + delimiter.size();
  }
  // The line end before a delimiter belongs to the delimiter, so it is not part of the content.
  const std::string separator = "\r\n" + delimiter;
  FormFields fields;
  for (;;) {
    // pos is just past a delimiter at the top of each round. Text after the closing one is
    // ignored.
    if (body.substr(pos, 2) == "--") return fields;  // closing delimiter
    // Transport padding, then the line end of the delimiter line.
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    std::size_t headersEnd = body.find("\r\n\r\n", pos);
    std::size_t contentStart;
    std::string_view headers;
    // Checked before headersEnd is used, because with no headers that search may have run on into
    // a later part.
    if (body.substr(pos, 2) == "\r\n") {  // a part without headers
      contentStart = pos + 2;
    } else {
      if (headersEnd == std::string_view::npos) return std::nullopt;
      headers = body.substr(pos, headersEnd - pos);
      contentStart = headersEnd + 4;
    }
    std::size_t contentEnd = body.find(separator, contentStart);
    // Without a following delimiter the content may be cut short, so the whole body is refused.
    if (contentEnd == std::string_view::npos) return std::nullopt;

    std::optional<std::string> name;
    while (!headers.empty()) {
      std::size_t eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      headers = eol == std::string_view::npos ? std::string_view() : headers.substr(eol + 2);
      std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (!EqualsNoCaseAscii(TrimOws(line.substr(0, colon)), "Content-Disposition")) continue;
      std::string_view value = line.substr(colon + 1);
      if (!EqualsNoCaseAscii(MediaType(value), "form-data")) continue;
      name = HeaderParameter(value, "name");
    }
    // A part without a form-data name is skipped, not treated as an error.
    if (name) {
      fields.push_back({*name, std::string(body.substr(contentStart, contentEnd - contentStart))});
    }
    pos = contentEnd + separator.size();
  }
}

// Tells a missing field (nullptr) from an empty one; the first of several equal names wins.
const std::string* FindField(const FormFields& fields, std::string_view name) {
  for (const FormField& f : fields) {
    if (f.name == name) return &f.value;
  }
  return nullptr;
}

}  // namespace ws::platform::runtime
