// Reads any bytes as an INI document; the first byte picks the read options
// and the line width. What the document writes must read back, with the same
// options, to the same sections, items, values and quote marks.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ini/IniText.h"

using namespace zorv::ini;

namespace {

int Collect(void* context, const char* line, std::size_t length) {
  if (std::strlen(line) != length) std::abort();
  static_cast<std::string*>(context)->append(line, length).push_back('\n');
  return 0;
}

// The document as unsplit lines: every section, item, value and quote mark.
std::string Model(IniText* doc) {
  SetWriteOptions(doc, kIniNoLineLimit, 0, 0);
  std::string text;
  if (EmitLines(doc, Collect, &text) != 0) std::abort();
  return text;
}

IniTextPtr Read(const std::string& text, unsigned options, int* rc) {
  IniTextPtr doc(CreateIniText());
  SetReadOptions(doc.get(), options);
  std::string copy = text;
  std::FILE* stream =
      copy.empty() ? fmemopen(nullptr, 1, "w+b") : fmemopen(&copy[0], copy.size(), "rb");
  *rc = ReadStream(doc.get(), stream);
  std::fclose(stream);
  return doc;
}

// A section named "(null)" is written without a header, so its items join
// the section before it (or, without the lenient option, are dropped), and
// without items it is not there at all. Names
// of the form "<base> Line<digits>" are the writer's own continuation tags
// and may merge with a split neighbour. Both are limits of the format.
bool WritesAmbiguously(const IniText* doc, unsigned options) {
  for (std::uint32_t s = 1; s <= static_cast<std::uint32_t>(CountSections(doc)); ++s) {
    const char* section = nullptr;
    SectionNameAt(doc, s, &section);
    if (std::strcmp(section, "(null)") == 0 &&
        (s != 1 || (options & kIniReadLenient) == 0 || CountItems(doc, section) == 0)) {
      return true;
    }
    for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(CountItems(doc, section)); ++i) {
      const char* name = nullptr;
      ItemNameAt(doc, section, i, &name);
      if (std::strstr(name, " Line") != nullptr) return true;
      for (std::uint32_t j = 1; j < i; ++j) {
        const char* other = nullptr;
        ItemNameAt(doc, section, j, &other);
        if (strcasecmp(name, other) == 0) return true;
      }
    }
  }
  return false;
}

constexpr int kWidth = 40;

// Without a quote mark a continuation piece is trimmed when read back, and
// one that happens to start and end with a quote loses them; a value whose
// pieces would meet either is not expected to come back unchanged. The
// pieces are cut as the writer cuts them (width, " = ", break character).
bool SplitsLossily(const IniText* doc, unsigned options, int breakCharacter) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; };
  for (std::uint32_t s = 1; s <= static_cast<std::uint32_t>(CountSections(doc)); ++s) {
    const char* section = nullptr;
    SectionNameAt(doc, s, &section);
    for (std::uint32_t i = 1; i <= static_cast<std::uint32_t>(CountItems(doc, section)); ++i) {
      const char* name = nullptr;
      const char* value = nullptr;
      ItemNameAt(doc, section, i, &name);
      GetRawValue(doc, section, name, &value);
      const std::size_t nameSize = std::strlen(name);
      const std::size_t valueSize = std::strlen(value);
      if (nameSize + 3 + valueSize <= static_cast<std::size_t>(kWidth)) continue;
      if (nameSize + 12 >= static_cast<std::size_t>(kWidth)) continue;  // no room: the write fails
      const std::size_t budget = kWidth - nameSize - 12;
      for (std::size_t start = 0; start < valueSize;) {
        std::size_t piece = std::min(budget, valueSize - start);
        if (breakCharacter != 0 && valueSize - start > budget) {
          for (std::size_t k = budget; k > 0; --k) {
            if (value[start + k - 1] == breakCharacter) {
              piece = k;
              break;
            }
          }
        }
        const char first = value[start];
        const char last = value[start + piece - 1];
        if (blank(first) || blank(last)) return true;
        if (piece >= 2 && first == last &&
            ((first == '"' && (options & kIniReadStripDoubleQuotes) != 0) ||
             (first == '\'' && (options & kIniReadStripSingleQuotes) != 0))) {
          return true;
        }
        start += piece;
      }
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned options = data[0] & 15u;
  const bool split = (data[0] & 16u) != 0;
  const int breakCharacter = (data[0] & 32u) != 0 ? ',' : 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  int rc = 0;
  IniTextPtr doc = Read(input, options, &rc);
  if (!doc) return 0;
  if (rc == kIniUnsupportedEncoding) {
    if (CountSections(doc.get()) != 0) std::abort();
    return 0;
  }
  if (rc != 0) std::abort();
  const std::string model = Model(doc.get());
  if (WritesAmbiguously(doc.get(), options)) return 0;

  // Written with the given width (values split into continuation items) and
  // read back.
  if (split && SplitsLossily(doc.get(), options, breakCharacter)) return 0;
  SetWriteOptions(doc.get(), split ? kWidth : kIniNoLineLimit, breakCharacter, kIniWriteDefault);
  std::string written;
  char* buffer = nullptr;
  std::size_t length = 0;
  std::FILE* out = open_memstream(&buffer, &length);
  const int wrc = WriteStream(doc.get(), out);
  std::fclose(out);
  written.assign(buffer, length);
  std::free(buffer);
  if (wrc == kIniNoRoomForValue) return 0;  // a name too long for the width
  if (wrc != 0) std::abort();
  // An item before the first header may have a name that starts like a
  // byte-order mark, which then leads the written text.
  if (written.compare(0, 2, "\xFF\xFE") == 0 || written.compare(0, 2, "\xFE\xFF") == 0 ||
      written.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    return 0;
  }
  IniTextPtr back = Read(written, options, &rc);
  if (rc != 0) std::abort();
  if (Model(back.get()) != model) std::abort();
  return 0;
}
