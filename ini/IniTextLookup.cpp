// IniText lookups: sections and items by name and position, and the typed
// readings of a value (text with its escapes decoded, flag, unsigned number).
#include <cstdlib>
#include <cstring>

#include "ini/IniDocument.h"
#include "ini/IniText.h"
#include "ini/IniTextParts.h"

namespace zorv::ini {

using detail::FindByName;
using detail::FindItem;
using detail::Item;
using detail::Section;
using detail::Span;

namespace {

// Answers questions about a document in memory, looking sections and items up by trimmed name or
// by position. The functions return 1 when something was found, 0 when it was not, and the typed
// readings a negative code when the value cannot be given in that form; the counting functions
// return the count. Output pointers may be null, which turns a call into a mere test. GetText
// decodes into one buffer held by the document, so the text it returns lasts only until a later
// call replaces it.
bool IsBlankText(const char* text) {
  for (; *text != '\0'; ++text) {
    if (!zorv::qor::IsAsciiWhiteSpace(*text)) return false;
  }
  return true;
}

// Decodes the escapes of a raw value; with out == nullptr only counts. Text
// between backslashes is copied in one piece.
std::size_t DecodeText(const char* raw, std::size_t size, char* out) {
  // GetText runs this twice, first to count and then to fill, so both passes must advance
  // identically. The raw text a\x41\n gives three bytes: a, A and a newline.
  std::size_t n = 0;
  std::size_t i = 0;
  while (i < size) {
    const char* slash = static_cast<const char*>(std::memchr(raw + i, '\\', size - i));
    const std::size_t plain = (slash == nullptr ? size : static_cast<std::size_t>(slash - raw)) - i;
    if (out != nullptr && plain != 0) std::memcpy(out + n, raw + i, plain);
    n += plain;
    i += plain;
    if (slash == nullptr) break;
    // An escape: the backslash at i and the character after it, if any.
    if (++i == size) break;  // a trailing backslash gives nothing
    const unsigned char c = static_cast<unsigned char>(raw[i++]);
    // An escaped character without a special meaning stands for itself, so two backslashes give
    // one and \" gives a quote.
    char produced = static_cast<char>(c);
    if (c == 'n') {
      produced = '\n';
    } else if (c == 't') {
      produced = '\t';
    } else if (c == 'x' && i + 1 < size) {
      // Both digits must be valid. Otherwise, as in \x4g, the escape yields just x, and 4g follows
      // as plain text.
      const int high = zorv::qor::HexValue(raw[i]);
      const int low = zorv::qor::HexValue(raw[i + 1]);
      if (high >= 0 && low >= 0) {
        produced = static_cast<char>((high << 4) | low);
        i += 2;
      }
    }
    if (out != nullptr) out[n] = produced;
    ++n;
  }
  return n;
}

}  // namespace

int FindSection(const IniText* document, const char* section) {
  return FindByName(document, section) != nullptr ? 1 : 0;
}

int GetRawValue(const IniText* document, const char* section, const char* item,
                const char** value) {
  const Item* found = FindItem(document, section, item);
  if (found == nullptr) return 0;
  // This is the stored value itself, with its escapes still undecoded and not a copy.
  if (value != nullptr) *value = found->value;
  return 1;
}

int GetText(IniText* document, const char* section, const char* item, const char** text) {
  const Item* found = FindItem(document, section, item);
  if (found == nullptr) return 0;
  const bool escaped = std::memchr(found->value, '\\', found->valueSize) != nullptr;
  const std::size_t need =
      (escaped ? DecodeText(found->value, found->valueSize, nullptr) : found->valueSize) + 1;
  // The buffer is replaced when it is too small or more than 1024 bytes too large: with a capacity
  // of 5000 and a need of 100, it shrinks to 256. The first test keeps the subtraction from
  // wrapping.
  if (need > document->textCapacity || document->textCapacity - need > 1024) {
    const std::size_t capacity = need > 256 ? need : 256;
    char* fresh = new (std::nothrow) char[capacity];
    if (fresh == nullptr) return kIniNoMemory;
    // The old buffer is given up only once the new one exists, so running out of memory leaves
    // earlier text intact.
    document->textBuffer.reset(fresh);
    document->textCapacity = capacity;
  }
  char* buffer = document->textBuffer.get();
  if (escaped) {
    buffer[DecodeText(found->value, found->valueSize, buffer)] = '\0';
  } else {
    // The extra byte is the NUL stored behind the value.
    std::memcpy(buffer, found->value, found->valueSize + 1);
  }
  if (text != nullptr) *text = buffer;
  return 1;
}

int GetFlag(const IniText* document, const char* section, const char* item, bool* value) {
  const Item* found = FindItem(document, section, item);
  if (found == nullptr) return 0;
  const Span text = detail::Trim(Span{found->value, found->valueSize});
  // A blank value counts as absent, not as a malformed flag; GetUnsigned treats it the same way.
  if (text.size == 0) return 0;
  bool flag;
  if (detail::SameName(text, Span{"True", 4})) {
    flag = true;
  } else if (detail::SameName(text, Span{"False", 5})) {
    flag = false;
  } else {
    return kIniNotFlag;
  }
  if (value != nullptr) *value = flag;
  return 1;
}

int GetUnsigned(const IniText* document, const char* section, const char* item,
                std::uint32_t* value) {
  const Item* found = FindItem(document, section, item);
  if (found == nullptr) return 0;
  const char* p = found->value;
  if (IsBlankText(p)) return 0;
  while (zorv::qor::IsAsciiWhiteSpace(*p)) ++p;
  // A minus sign is refused even for -0.
  if (*p == '-') return kIniNotUnsigned;
  if (*p == '+') ++p;
  // At least one digit must follow, so a lone plus sign is refused.
  if (*p < '0' || *p > '9') return kIniNotUnsigned;
  std::uint32_t number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const std::uint32_t digit = static_cast<std::uint32_t>(*p - '0');
    // Tests for overflow before multiplying. After 429496729 a digit 5 still fits and gives
    // 4294967295, while a 6 lowers the limit to 429496728 and is refused.
    if (number > (UINT32_MAX - digit) / 10) return kIniNotUnsigned;
    number = number * 10 + digit;
  }
  while (zorv::qor::IsAsciiWhiteSpace(*p)) ++p;
  // Only white space may follow the digits: "80 " is accepted, "80x" is not.
  if (*p != '\0') return kIniNotUnsigned;
  if (value != nullptr) *value = number;
  return 1;
}

int CountItems(const IniText* document, const char* section) {
  const Section* found = FindByName(document, section);
  if (found == nullptr) return 0;
  const std::size_t count = found->ItemCount();
  return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
}

int ItemNameAt(const IniText* document, const char* section, std::uint32_t index,
               const char** name) {
  Section* found = FindByName(document, section);
  // Positions start at 1, so 0 is out of range, and the check also keeps index - 1 from wrapping.
  if (found == nullptr || index == 0 || index > found->ItemCount()) return 0;
  found->Compact();
  if (name != nullptr) *name = found->items[index - 1].name;
  return 1;
}

int HasItem(const IniText* document, const char* section, const char* item) {
  // An item with an empty value is present here, although GetFlag and GetUnsigned return 0 for it.
  return FindItem(document, section, item) != nullptr ? 1 : 0;
}

int CountSections(const IniText* document) {
  const std::size_t count = document->SectionCount();
  return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
}

int SectionNameAt(const IniText* document, std::uint32_t index, const char** name) {
  if (index == 0 || index > document->SectionCount()) return 0;
  // The section list can hold null entries, so it is compacted before a position is used as an
  // index into it.
  document->CompactSections();
  if (name != nullptr) *name = document->sections[index - 1]->name;
  return 1;
}

}  // namespace zorv::ini
