#include "ini/IniText.h"
#include "ini/IniTemporaryName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "ini/IniDocument.h"

namespace zorv::ini {

using detail::Item;
using detail::Section;
using detail::Span;

namespace {

constexpr std::size_t kBlockSize = 2084;
constexpr char kNullSectionName[] = "(null)";

bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r' || c == '\0'; }

// Tag number of a name "<base> Line<digits>" (everything after the first
// " Line" must be digits fitting a signed 64-bit number), or -1.
long long ContinuationTag(Span name, std::size_t* baseSize) {
  static constexpr char kTag[] = " Line";
  constexpr std::size_t kTagSize = sizeof(kTag) - 1;
  if (name.size <= kTagSize) return -1;
  const char* end = name.data + name.size;
  const char* at = name.data;
  while (true) {
    at = static_cast<const char*>(std::memchr(at, ' ', static_cast<std::size_t>(end - at)));
    if (at == nullptr || static_cast<std::size_t>(end - at) < kTagSize) return -1;
    if (std::memcmp(at, kTag, kTagSize) == 0) break;
    ++at;
  }
  const char* digit = at + kTagSize;
  if (digit == end) return -1;
  constexpr long long kMax = 0x7fffffffffffffffLL;
  long long number = 0;
  for (; digit < end; ++digit) {
    const unsigned char c = static_cast<unsigned char>(*digit);
    if (c < '0' || c > '9') return -1;
    const int d = c - '0';
    if (number > (kMax - d) / 10) return -1;
    number = number * 10 + d;
  }
  if (baseSize != nullptr) *baseSize = static_cast<std::size_t>(at - name.data);
  return number;
}

// Reads a stream line by line into a document.
class Reader {
 public:
  explicit Reader(IniText& document) : doc_(document), options_(document.readOptions) {}

  // Splits a block into lines; a line may continue in the next block.
  void Feed(const char* data, std::size_t size) {
    std::size_t i = 0;
    if (pendingEnd_ != 0 && size != 0) {
      const unsigned char first = static_cast<unsigned char>(data[0]);
      if (IsLineEnd(first) && first != pendingEnd_) i = 1;
      pendingEnd_ = 0;
    }
    while (i < size) {
      std::size_t j = i;
      while (j < size && !IsLineEnd(static_cast<unsigned char>(data[j]))) ++j;
      if (j == size) {
        partial_.append(data + i, size - i);
        havePartial_ = true;
        return;
      }
      if (havePartial_) {
        partial_.append(data + i, j - i);
        Line(partial_.data(), partial_.size());
        partial_.clear();
        havePartial_ = false;
      } else {
        Line(data + i, j - i);
      }
      if (lineNumber_ != UINT32_MAX) ++lineNumber_;
      const unsigned char end = static_cast<unsigned char>(data[j]);
      i = j + 1;
      if (i < size) {
        const unsigned char next = static_cast<unsigned char>(data[i]);
        if (IsLineEnd(next) && next != end) ++i;
      } else {
        pendingEnd_ = end;
      }
    }
  }

  void Finish() {
    if (havePartial_) {
      Line(partial_.data(), partial_.size());
      partial_.clear();
      havePartial_ = false;
    }
    MergeContinuations();
  }

 private:
  void Line(const char* text, std::size_t size) {
    const char* p = text;
    const char* end = text + size;
    while (p < end && detail::IsBlank(static_cast<unsigned char>(*p))) ++p;
    if (p == end || *p == ';') return;
    if (*p == '[') {
      Header(p + 1, end);
      return;
    }
    const char* separator;
    std::size_t separatorSize = 1;
    if ((options_ & kIniReadLenient) == 0) {
      separator = static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(end - p)));
      if (separator == nullptr) return;
    } else {
      separator = p;
      while (separator < end && *separator != '=' && *separator != ':') ++separator;
      if (separator == end) return;
      if (*separator == ':' && separator + 1 < end && separator[1] == '=') separatorSize = 2;
    }
    const Span name = detail::Trim(Span{p, static_cast<std::size_t>(separator - p)});
    if (name.size == 0) return;
    const char* valueStart = separator + separatorSize;
    Span value = detail::Trim(Span{valueStart, static_cast<std::size_t>(end - valueStart)});
    if (value.size == 0 && (options_ & kIniReadKeepEmptyValues) == 0) return;
    IniQuote quote = IniQuote::None;
    if (value.size >= 2) {
      const char first = value.data[0];
      const char last = value.data[value.size - 1];
      if ((options_ & kIniReadStripDoubleQuotes) != 0 && first == '"' && last == '"') {
        quote = IniQuote::Double;
      } else if ((options_ & kIniReadStripSingleQuotes) != 0 && first == '\'' && last == '\'') {
        quote = IniQuote::Single;
      }
      if (quote != IniQuote::None) value = Span{value.data + 1, value.size - 2};
    }
    if (current_ == nullptr) {
      if ((options_ & kIniReadLenient) == 0) return;
      const Span nullName{kNullSectionName, sizeof(kNullSectionName) - 1};
      current_ = doc_.Find(nullName);
      if (current_ == nullptr) current_ = doc_.AppendSection(nullName, 0, false);
    }
    const std::size_t pos = current_->FindItem(name);
    if (pos != Section::npos) {
      Item& item = current_->items[pos];
      char* stored = doc_.arena.Store(value);
      if (item.valueOwned) std::free(item.value);
      item.value = stored;
      item.valueSize = value.size;
      item.valueOwned = false;
      item.quote = quote;
      item.line = lineNumber_;
      return;
    }
    Item item{};
    item.name = doc_.arena.Store(name);
    item.nameSize = name.size;
    item.value = doc_.arena.Store(value);
    item.valueSize = value.size;
    item.line = lineNumber_;
    item.quote = quote;
    current_->AppendItem(item);
    if (!current_->mayMerge && ContinuationTag(name, nullptr) == 1) current_->mayMerge = true;
  }

  void Header(const char* p, const char* end) {
    while (p < end && detail::IsBlank(static_cast<unsigned char>(*p))) ++p;
    const char* close = static_cast<const char*>(std::memchr(p, ']', static_cast<std::size_t>(end - p)));
    if (close == nullptr) return;
    const Span name = detail::Trim(Span{p, static_cast<std::size_t>(close - p)});
    if (name.size == 0) return;
    Section* section = doc_.Find(name);
    if (section == nullptr) section = doc_.AppendSection(name, lineNumber_, false);
    section->line = lineNumber_;
    current_ = section;
  }

  void MergeContinuations() {
    for (Section* section : doc_.sections) {
      if (section != nullptr && section->mayMerge) MergeSection(*section);
    }
  }

  // Length of the run of continuation items starting at i (0 if none starts
  // there) and the combined size of their values.
  static std::size_t RunAt(const std::vector<Item>& items, std::size_t i, std::size_t* total,
                           std::size_t* baseSize) {
    if (ContinuationTag(Span{items[i].name, items[i].nameSize}, baseSize) != 1) return 0;
    std::size_t j = i + 1;
    *total = items[i].valueSize;
    while (j < items.size()) {
      const long long tag = ContinuationTag(Span{items[j].name, items[j].nameSize}, nullptr);
      if (tag < 0 || tag == 1) break;
      *total += items[j].valueSize;
      ++j;
    }
    return j - i;
  }

  void MergeSection(Section& section) {
    std::vector<Item>& items = section.items;
    const std::size_t count = items.size();
    // One allocation up front, so a failure leaves the section untouched.
    std::size_t room = 0;
    for (std::size_t i = 0; i < count;) {
      std::size_t total = 0;
      std::size_t baseSize = 0;
      const std::size_t run = RunAt(items, i, &total, &baseSize);
      if (run > 1) room += total + 1;
      i += run == 0 ? 1 : run;
    }
    char* space = room != 0 ? doc_.arena.Allocate(room) : nullptr;
    std::size_t out = 0;
    for (std::size_t i = 0; i < count;) {
      std::size_t total = 0;
      std::size_t baseSize = 0;
      const std::size_t run = RunAt(items, i, &total, &baseSize);
      if (run == 0) {
        items[out++] = items[i++];
        continue;
      }
      Item head = items[i];
      if (run > 1) {
        char* joined = space;
        space += total + 1;
        std::size_t at = 0;
        for (std::size_t k = i; k < i + run; ++k) {
          std::memcpy(joined + at, items[k].value, items[k].valueSize);
          at += items[k].valueSize;
        }
        joined[total] = '\0';
        if (head.valueOwned) std::free(head.value);
        head.value = joined;
        head.valueSize = total;
        head.valueOwned = false;
        for (std::size_t k = i + 1; k < i + run; ++k) detail::FreeItemStrings(items[k]);
      }
      const Span base = detail::Trim(Span{head.name, baseSize});
      head.name[base.size] = '\0';
      head.nameSize = base.size;
      items[out++] = head;
      i += run;
    }
    items.resize(out);
    section.ItemsChanged();
    section.mayMerge = false;
  }

  IniText& doc_;
  const unsigned options_;
  Section* current_ = nullptr;
  std::string partial_;
  bool havePartial_ = false;
  unsigned char pendingEnd_ = 0;
  std::uint32_t lineNumber_ = 1;
};

// Reads up to size bytes; false on a read error. Interrupted reads go on.
bool ReadBytes(std::FILE* stream, char* buffer, std::size_t size, std::size_t* got) {
  std::size_t total = 0;
  while (total < size) {
    const std::size_t n = std::fread(buffer + total, 1, size - total, stream);
    total += n;
    if (total == size) break;
    if (std::ferror(stream)) {
      if (errno == EINTR) {
        std::clearerr(stream);
        continue;
      }
      *got = total;
      return false;
    }
    break;  // end of input
  }
  *got = total;
  return true;
}

int ReadStreamImpl(IniText& doc, std::FILE* stream) {
  char block[kBlockSize];
  std::size_t got = 0;
  if (!ReadBytes(stream, block, 4, &got)) return kIniReadFailed;
  const auto* head = reinterpret_cast<const unsigned char*>(block);
  if (got == 4 && ((head[0] == 0xFF && head[1] == 0xFE && head[2] == 0 && head[3] == 0) ||
                   (head[0] == 0 && head[1] == 0 && head[2] == 0xFE && head[3] == 0xFF))) {
    return kIniUnsupportedEncoding;
  }
  std::size_t start = 0;
  if (got >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF) start = 3;
  if (got >= 2 && ((head[0] == 0xFF && head[1] == 0xFE) || (head[0] == 0xFE && head[1] == 0xFF))) {
    return kIniUnsupportedEncoding;
  }
  // Back to the first byte after the mark (or the first byte read), relative
  // to where the caller left the stream.
  if (std::fseek(stream, static_cast<long>(start) - static_cast<long>(got), SEEK_CUR) != 0) {
    return kIniSeekFailed;
  }
  doc.Clear();
  Reader reader(doc);
  while (true) {
    std::size_t n = 0;
    const bool ok = ReadBytes(stream, block, kBlockSize, &n);
    if (n != 0) reader.Feed(block, n);
    if (!ok) return kIniReadFailed;
    if (n < kBlockSize) break;
  }
  reader.Finish();
  return 0;
}

Section* FindByName(const IniText* doc, const char* section) {
  return doc->Find(detail::TrimName(section));
}

const Item* FindItem(const IniText* doc, const char* section, const char* item) {
  Section* found = FindByName(doc, section);
  if (found == nullptr) return nullptr;
  const std::size_t pos = found->FindItem(detail::TrimName(item));
  return pos == Section::npos ? nullptr : &found->items[pos];
}

bool IsBlankText(const char* text) {
  for (; *text != '\0'; ++text) {
    if (!detail::IsBlank(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escapes of a raw value; with out == nullptr only counts. Text
// between backslashes is copied in one piece.
std::size_t DecodeText(const char* raw, std::size_t size, char* out) {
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
    char produced = static_cast<char>(c);
    if (c == 'n') {
      produced = '\n';
    } else if (c == 't') {
      produced = '\t';
    } else if (c == 'x' && i + 1 < size) {
      const int high = HexDigit(static_cast<unsigned char>(raw[i]));
      const int low = HexDigit(static_cast<unsigned char>(raw[i + 1]));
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

bool IsNullSectionName(Span name) {
  return name.size == sizeof(kNullSectionName) - 1 && std::memcmp(name.data, kNullSectionName, name.size) == 0;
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
      target->AppendItem(fresh);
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

// Output bytes with room kept for one more LF and a NUL after them.
class OutputBuffer {
 public:
  // Room for n more bytes, returned as the place to write them. Throws
  // std::bad_alloc.
  char* Extend(std::size_t n) {
    if (n + 2 > capacity_ - size_) Grow(n);
    char* at = data_.get() + size_;
    size_ += n;
    return at;
  }
  char* Data() { return data_.get(); }
  std::size_t Size() const { return size_; }
  void Push(char c) { data_[size_++] = c; }  // within the kept room
  // An empty line can come before any Extend, with nothing allocated yet.
  void Terminate() {
    if (capacity_ == 0) Grow(0);
    data_[size_] = '\0';
  }
  void Clear() { size_ = 0; }
  void Reserve(std::size_t capacity) {
    if (capacity > capacity_) Resize(capacity);
  }

 private:
  void Grow(std::size_t n) {
    std::size_t capacity = capacity_ < 256 ? 256 : capacity_;
    while (capacity - size_ < n + 2) capacity *= 2;
    Resize(capacity);
  }
  void Resize(std::size_t capacity) {
    std::unique_ptr<char[]> fresh(new char[capacity]);
    if (size_ != 0) std::memcpy(fresh.get(), data_.get(), size_);
    data_ = std::move(fresh);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Copies a short text with fixed-size moves (most names and values are short),
// a longer one with memcpy.
inline char* Put(char* at, const char* text, std::size_t size) {
  if (size >= 8 && size <= 16) {
    std::memcpy(at, text, 8);
    std::memcpy(at + size - 8, text + size - 8, 8);
  } else if (size >= 4 && size < 8) {
    std::memcpy(at, text, 4);
    std::memcpy(at + size - 4, text + size - 4, 4);
  } else if (size < 4) {
    for (std::size_t i = 0; i < size; ++i) at[i] = text[i];
  } else {
    std::memcpy(at, text, size);
  }
  return at + size;
}

// Number of decimal digits of value, at least minDigits.
std::size_t DigitCount(unsigned long long value, std::size_t minDigits) {
  std::size_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n < minDigits ? minDigits : n;
}

// Writes value in exactly `digits` decimal digits (zero-padded) at `at`.
char* PutNumber(char* at, unsigned long long value, std::size_t digits) {
  for (std::size_t i = digits; i > 0; --i) {
    at[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return at + digits;
}

// Produces the document's lines: each one is appended to out.buffer and
// handed over with out.Line(), which returns 0 or a negative code.
template <class Out>
int EmitImpl(const IniText& doc, Out& out) {
  OutputBuffer& buffer = out.buffer;
  const bool sparse = (doc.writeFlags & kIniWriteSparseBlankLines) != 0;
  const Span separator = (doc.writeFlags & kIniWriteSpacedSeparator) != 0 ? Span{" = ", 3} : Span{"=", 1};
  const long long width = doc.lineWidth;
  const char breakCharacter = static_cast<char>(doc.breakCharacter);
  const Section* previous = nullptr;
  int result = 0;
  for (const Section* section : doc.sections) {
    if (section == nullptr) continue;
    const bool isNull = IsNullSectionName(section->Name());
    if (sparse && section->line == 0 && previous != nullptr && previous->line != 0) {
      if ((result = out.Line()) < 0) return result;
    }
    if (!isNull) {
      char* at = buffer.Extend(section->nameSize + 2);
      *at++ = '[';
      at = Put(at, section->name, section->nameSize);
      *at = ']';
      if ((result = out.Line()) < 0) return result;
    }
    for (const Item& item : section->items) {
      if (item.name == nullptr) continue;
      const bool quoted = item.quote != IniQuote::None;
      const char mark = static_cast<char>(item.quote);
      const std::size_t length = item.nameSize + separator.size + item.valueSize + (quoted ? 2 : 0);
      if (width == kIniNoLineLimit || static_cast<long long>(length) <= width) {
        char* at = buffer.Extend(length);
        at = Put(at, item.name, item.nameSize);
        at = Put(at, separator.data, separator.size);
        if (quoted) *at++ = mark;
        at = Put(at, item.value, item.valueSize);
        if (quoted) *at = mark;
        if ((result = out.Line()) < 0) return result;
        continue;
      }
      const long long budget =
          width - static_cast<long long>(item.nameSize) - 12 - (quoted ? 2 : 0);
      if (budget <= 0) return kIniNoRoomForValue;
      const std::size_t pieceMax = static_cast<std::size_t>(budget);
      std::size_t done = 0;
      unsigned long long number = 1;
      while (done < item.valueSize) {
        const std::size_t rest = item.valueSize - done;
        std::size_t piece = rest < pieceMax ? rest : pieceMax;
        if (breakCharacter != 0 && rest > pieceMax) {
          for (std::size_t k = pieceMax; k > 0; --k) {
            if (item.value[done + k - 1] == breakCharacter) {
              piece = k;
              break;
            }
          }
        }
        const std::size_t digits = DigitCount(number, 4);
        char* at = buffer.Extend(item.nameSize + 5 + digits + separator.size + piece + (quoted ? 2 : 0));
        at = Put(at, item.name, item.nameSize);
        at = Put(at, " Line", 5);
        at = PutNumber(at, number, digits);
        at = Put(at, separator.data, separator.size);
        if (quoted) *at++ = mark;
        at = Put(at, item.value + done, piece);
        if (quoted) *at = mark;
        if ((result = out.Line()) < 0) return result;
        done += piece;
        ++number;
      }
    }
    if (!sparse || (section->line == 0 && !isNull)) {
      if ((result = out.Line()) < 0) return result;
    }
    previous = section;
  }
  return 0;
}

// Hands each line to a caller's sink.
struct SinkOut {
  IniLineSink sink;
  void* context;
  OutputBuffer buffer;
  int Line() {
    buffer.Terminate();
    const int result = sink(context, buffer.Data(), buffer.Size());
    buffer.Clear();
    return result;
  }
};

// Collects lines with their LF into large pieces for the stream.
struct StreamOut {
  static constexpr std::size_t kPiece = 1 << 16;
  std::FILE* stream;
  OutputBuffer buffer;
  int Line() {
    buffer.Push('\n');
    return buffer.Size() >= kPiece ? Drain() : 0;
  }
  int Drain() {
    const std::size_t written = fwrite_unlocked(buffer.Data(), 1, buffer.Size(), stream);
    const bool ok = written == buffer.Size();
    buffer.Clear();
    return ok ? 0 : kIniWriteFailed;
  }
};

int WriteStreamImpl(const IniText& doc, std::FILE* stream) {
  struct Locked {
    std::FILE* f;
    explicit Locked(std::FILE* file) : f(file) { flockfile(f); }
    ~Locked() { funlockfile(f); }
  } locked(stream);
  StreamOut out{stream, OutputBuffer()};
  out.buffer.Reserve(StreamOut::kPiece + 256);
  if ((doc.writeFlags & kIniWriteByteOrderMark) != 0) Put(out.buffer.Extend(3), "\xEF\xBB\xBF", 3);
  int result = EmitImpl(doc, out);
  if (result < 0) return result;
  if ((result = out.Drain()) < 0) return result;
  if (fflush_unlocked(stream) != 0) return kIniWriteFailed;
  return 0;
}

// An open descriptor, closed on scope exit.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { Close(); }
  int Get() const { return fd_; }
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool SyncRetrying(int fd) {
  int rc;
  do {
    rc = ::fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

// A C stream, closed on scope exit unless closed explicitly.
class Stream {
 public:
  explicit Stream(std::FILE* file) : file_(file) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { Close(); }
  std::FILE* Get() const { return file_; }
  // false if closing reported an error.
  bool Close() {
    if (file_ == nullptr) return true;
    const int rc = std::fclose(file_);
    file_ = nullptr;
    return rc == 0;
  }

 private:
  std::FILE* file_;
};

// The directory part of path up to and including its last "/", or "".
std::string DirectoryPart(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The target with the text after its last "." (in the last path component)
// replaced by "TMP", or with ".TMP" appended.
std::string FixedTemporaryPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
      path.compare(dot + 1, std::string::npos, "TMP") != 0) {
    return path.substr(0, dot + 1) + "TMP";
  }
  return path + ".TMP";
}

// Tests that the target can be written: an existing file must open for
// reading and writing; a missing one must be creatable (the probe is removed).
bool TargetAccessible(const char* path) {
  struct stat info;
  if (::stat(path, &info) == 0) {
    Descriptor probe(OpenRetrying(path, O_RDWR | O_NOCTTY));
    return probe.Get() >= 0;
  }
  if (errno != ENOENT) return false;
  Descriptor probe(OpenRetrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, 0644));
  if (probe.Get() < 0) return false;
  probe.Close();
  ::unlink(path);
  return true;
}

void SyncDirectory(const std::string& directory) {
  Descriptor dir(OpenRetrying(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir.Get() >= 0) SyncRetrying(dir.Get());
}

int WriteFileImpl(const IniText& doc, const std::string& target) {
  const unsigned flags = doc.writeFlags;
  const std::string directory = DirectoryPart(target);
  const bool viaTemporary = (flags & kIniWriteViaTemporary) != 0;
  if (viaTemporary && !TargetAccessible(target.c_str())) return kIniNotWritable;

  std::string written = target;
  std::FILE* file = nullptr;
  if (viaTemporary && (flags & kIniWriteUniqueTemporary) != 0) {
    written = UniqueTemporaryTemplate(directory);
    Descriptor fd(::mkostemp(&written[0], O_CLOEXEC));
    if (fd.Get() < 0) return kIniTempFileFailed;
    file = ::fdopen(fd.Get(), "wb");
    if (file == nullptr) {
      fd.Close();
      ::unlink(written.c_str());
      return kIniOpenForWriteFailed;
    }
    fd.Release();
  } else {
    if (viaTemporary) written = FixedTemporaryPath(target);
    file = std::fopen(written.c_str(), "wbe");
    if (file == nullptr) return kIniOpenForWriteFailed;
  }
  Stream stream(file);
  auto fail = [&](int code) {
    stream.Close();
    ::unlink(written.c_str());
    return code;
  };

  int result;
  try {
    result = WriteStreamImpl(doc, file);
  } catch (const std::bad_alloc&) {
    result = kIniNoMemory;
  }
  if (result < 0) return fail(result);

  if (viaTemporary) {
    // The new file takes the old one's owner, group and mode before it becomes
    // visible under the target's name, so its content is never exposed wider
    // than before. Owner first: changing it may clear set-id bits.
    struct stat old;
    const int fd = ::fileno(file);
    if (::stat(target.c_str(), &old) == 0) {
      if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not permitted for an unprivileged process; the mode still applies.
      }
      ::fchmod(fd, old.st_mode & 07777);
    } else if ((flags & kIniWriteUniqueTemporary) != 0) {
      ::fchmod(fd, 0644);
    }
  }
  if ((flags & kIniWriteSync) != 0) {
    if (std::fflush(file) != 0 || !SyncRetrying(::fileno(file))) return fail(kIniWriteFailed);
  }
  if (!stream.Close()) return fail(kIniWriteFailed);

  if (viaTemporary) {
    if (::rename(written.c_str(), target.c_str()) != 0) {
      ::unlink(written.c_str());
      return kIniNotWritable;
    }
    SyncDirectory(directory);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------

IniText* CreateIniText() {
  try {
    return new IniText();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void DisposeIniText(IniText* document) { delete document; }

int SetReadOptions(IniText* document, unsigned flags) {
  document->readOptions = flags;
  return 1;
}

int ReadStream(IniText* document, std::FILE* stream) {
  try {
    return ReadStreamImpl(*document, stream);
  } catch (const std::bad_alloc&) {
    return kIniNoMemory;
  }
}

int FindSection(const IniText* document, const char* section) {
  return FindByName(document, section) != nullptr ? 1 : 0;
}

int GetRawValue(const IniText* document, const char* section, const char* item,
                const char** value) {
  const Item* found = FindItem(document, section, item);
  if (found == nullptr) return 0;
  if (value != nullptr) *value = found->value;
  return 1;
}

int GetText(IniText* document, const char* section, const char* item, const char** text) {
  const Item* found = FindItem(document, section, item);
  if (found == nullptr) return 0;
  const bool escaped = std::memchr(found->value, '\\', found->valueSize) != nullptr;
  const std::size_t need =
      (escaped ? DecodeText(found->value, found->valueSize, nullptr) : found->valueSize) + 1;
  if (need > document->textCapacity || document->textCapacity - need > 1024) {
    const std::size_t capacity = need > 256 ? need : 256;
    char* fresh = new (std::nothrow) char[capacity];
    if (fresh == nullptr) return kIniNoMemory;
    document->textBuffer.reset(fresh);
    document->textCapacity = capacity;
  }
  char* buffer = document->textBuffer.get();
  if (escaped) {
    buffer[DecodeText(found->value, found->valueSize, buffer)] = '\0';
  } else {
    std::memcpy(buffer, found->value, found->valueSize + 1);
  }
  if (text != nullptr) *text = buffer;
  return 1;
}

int GetFlag(const IniText* document, const char* section, const char* item, bool* value) {
  const Item* found = FindItem(document, section, item);
  if (found == nullptr) return 0;
  const Span text = detail::Trim(Span{found->value, found->valueSize});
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
  while (detail::IsBlank(static_cast<unsigned char>(*p))) ++p;
  if (*p == '-') return kIniNotUnsigned;
  if (*p == '+') ++p;
  if (*p < '0' || *p > '9') return kIniNotUnsigned;
  std::uint32_t number = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    const std::uint32_t digit = static_cast<std::uint32_t>(*p - '0');
    if (number > (UINT32_MAX - digit) / 10) return kIniNotUnsigned;
    number = number * 10 + digit;
  }
  while (detail::IsBlank(static_cast<unsigned char>(*p))) ++p;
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
  if (found == nullptr || index == 0 || index > found->ItemCount()) return 0;
  found->Compact();
  if (name != nullptr) *name = found->items[index - 1].name;
  return 1;
}

int HasItem(const IniText* document, const char* section, const char* item) {
  return FindItem(document, section, item) != nullptr ? 1 : 0;
}

int CountSections(const IniText* document) {
  const std::size_t count = document->SectionCount();
  return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
}

int SectionNameAt(const IniText* document, std::uint32_t index, const char** name) {
  if (index == 0 || index > document->SectionCount()) return 0;
  document->CompactSections();
  if (name != nullptr) *name = document->sections[index - 1]->name;
  return 1;
}

int SetWriteOptions(IniText* document, int lineWidth, int breakCharacter, unsigned flags) {
  if (static_cast<unsigned>(breakCharacter) > 127) return kIniBadBreakCharacter;
  document->lineWidth = lineWidth;
  document->breakCharacter = breakCharacter;
  document->writeFlags = flags;
  return 1;
}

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
        case '\t': escaped.append("\\t", 2); break;
        case '\n': escaped.append("\\n", 2); break;
        case '"': escaped.append("\\\"", 2); break;
        case '\\': escaped.append("\\\\", 2); break;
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
  return StoreValue(document, section, item, Span{escaped.data(), escaped.size()}, IniQuote::Double);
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
  return StoreValue(document, section, item, Span{digits, static_cast<std::size_t>(n)}, IniQuote::None);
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

int EmitLines(const IniText* document, IniLineSink sink, void* context) {
  try {
    SinkOut out{sink, context, OutputBuffer()};
    return EmitImpl(*document, out);
  } catch (const std::bad_alloc&) {
    return kIniNoMemory;
  }
}

int WriteStream(const IniText* document, std::FILE* stream) {
  try {
    return WriteStreamImpl(*document, stream);
  } catch (const std::bad_alloc&) {
    return kIniNoMemory;
  }
}

int ReadFile(IniText* document, const char* path) {
  if (path == nullptr || path[0] == '\0') return kIniNoPath;
  std::FILE* file = std::fopen(path, "rbe");
  if (file == nullptr) {
    struct stat info;
    if (::stat(path, &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) return kIniNoPath;
    return kIniOpenForReadFailed;
  }
  Stream stream(file);
  return ReadStream(document, file);
}

int WriteFile(const IniText* document, const char* path) {
  if (path == nullptr || path[0] == '\0') return kIniNoPath;
  try {
    return WriteFileImpl(*document, std::string(path));
  } catch (const std::bad_alloc&) {
    return kIniNoMemory;
  }
}

}  // namespace zorv::ini
