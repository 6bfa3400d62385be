// IniText setters: values stored raw, as escaped text, as flag or number,
// and items and sections deleted.
#include <cstdlib>
#include <cstring>
#include <new>

#include "ini/IniDocument.h"
#include "ini/IniText.h"
#include "ini/IniTextParts.h"

namespace zorv::ini {

using detail::FindByName;
using detail::FindItem;
using detail::IsNullSectionName;
using detail::Item;
using detail::Section;
using detail::Span;

namespace {

// True if the name, written as a header ("[name]") or as the start of an item
// line ("name = ..."), reads back as the same name: no line end inside, no
// "]" in a section name, and an item name that holds no "=" and does not
// start like a comment or a header.
bool WritableName(Span name, bool isSection) {
  for (std::size_t i = 0; i < name.size; ++i) {
    const char c = name.data[i];
    if (c == '\n' || c == '\r') return false;
    if (isSection ? c == ']' : c == '=') return false;
  }
  return isSection || (name.data[0] != ';' && name.data[0] != '[');
}

// The section named exactly "(null)" is written without a header, so its
// items read back into it only where they lead the file and the reader is
// lenient; anywhere else they would join the section before them.
bool HeaderlessSectionReadsBack(const IniText* doc, const Section* existing) {
  if ((doc->readOptions & kIniReadLenient) == 0) return false;
  const Section* first = doc->FirstSection();
  return existing == nullptr ? first == nullptr : first == existing;
}

int StoreValue(IniText* doc, const char* section, const char* item, Span value, IniQuote quote) {
  const Span sectionName = detail::TrimName(section);
  const Span itemName = detail::TrimName(item);
  if (sectionName.size == 0 || itemName.size == 0) return kIniEmptyName;
  if (!WritableName(sectionName, true) || !WritableName(itemName, false)) return kIniEmptyName;
  value = detail::Trim(value);
  Section* target = doc->Find(sectionName);
  if (IsNullSectionName(target != nullptr ? target->Name() : sectionName) &&
      !HeaderlessSectionReadsBack(doc, target)) {
    return kIniEmptyName;
  }
  Section* created = nullptr;
  try {
    if (target == nullptr) {
      target = doc->AppendSection(sectionName, 0, true);
      created = target;
    }
    const std::size_t pos = target->FindItem(itemName);
    char* stored = detail::HeapCopy(value);
    if (pos != Section::npos) {
      Item& existing = target->items[pos];
      if (existing.valueOwned) std::free(existing.value);
      existing.value = stored;
      existing.valueSize = value.size;
      existing.valueOwned = true;
      existing.quote = quote;
      return 1;
    }
    Item fresh{};
    fresh.value = stored;
    fresh.valueSize = value.size;
    fresh.valueOwned = true;
    fresh.quote = quote;
    try {
      fresh.name = detail::HeapCopy(itemName);
      fresh.nameSize = itemName.size;
      fresh.nameOwned = true;
      target->AppendItem(doc->pool, fresh);
    } catch (const std::bad_alloc&) {
      detail::FreeItemStrings(fresh);
      throw;
    }
    return 1;
  } catch (const std::bad_alloc&) {
    if (created != nullptr) doc->RemoveSection(created);
    doc->cache = nullptr;
    return kIniNoMemory;
  }
}

}  // namespace

int SetRawValue(IniText* document, const char* section, const char* item, const char* value,
                IniQuote quote) {
  const Span text = value == nullptr ? Span{"", 0} : Span{value, std::strlen(value)};
  return StoreValue(document, section, item, text, quote);
}

int SetText(IniText* document, const char* section, const char* item, const char* text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  try {
    // Escaped first, so only blanks at the ends are trimmed (by StoreValue):
    // tabs, line feeds and other controls there are kept as escapes.
    const Span plain = text == nullptr ? Span{"", 0} : Span{text, std::strlen(text)};
    escaped.reserve(plain.size + 16);
    for (std::size_t i = 0; i < plain.size; ++i) {
      const unsigned char c = static_cast<unsigned char>(plain.data[i]);
      switch (c) {
        case '\t':
          escaped.append("\\t", 2);
          break;
        case '\n':
          escaped.append("\\n", 2);
          break;
        case '"':
          escaped.append("\\\"", 2);
          break;
        case '\\':
          escaped.append("\\\\", 2);
          break;
        default:
          if (c < 32 || c == 127) {
            const char code[4] = {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            escaped.append(code, 4);
          } else {
            escaped.push_back(static_cast<char>(c));
          }
      }
    }
  } catch (const std::bad_alloc&) {
    return kIniNoMemory;
  }
  return StoreValue(document, section, item, Span{escaped.data(), escaped.size()},
                    IniQuote::Double);
}

int SetFlag(IniText* document, const char* section, const char* item, bool value) {
  return StoreValue(document, section, item, value ? Span{"True", 4} : Span{"False", 5},
                    IniQuote::None);
}

int SetUnsigned(IniText* document, const char* section, const char* item, std::uint32_t value) {
  char digits[16];
  int n = 0;
  char reversed[16];
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < n; ++i) digits[i] = reversed[n - 1 - i];
  return StoreValue(document, section, item, Span{digits, static_cast<std::size_t>(n)},
                    IniQuote::None);
}

int DeleteItem(IniText* document, const char* section, const char* item) {
  Section* found = FindByName(document, section);
  if (found == nullptr) return 0;
  const std::size_t pos = found->FindItem(detail::TrimName(item));
  if (pos == Section::npos) return 0;
  found->EraseItem(pos);
  return 1;
}

int DeleteSection(IniText* document, const char* section) {
  Section* found = FindByName(document, section);
  if (found == nullptr) return 0;
  document->RemoveSection(found);
  return 1;
}

}  // namespace zorv::ini
