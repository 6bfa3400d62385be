// IniText reading: the byte-order-mark check and the line reader that turns
// a stream or a file into sections and items.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ini/IniDocument.h"
#include "ini/IniText.h"
#include "ini/IniTextParts.h"

namespace zorv::ini {

using detail::Item;
using detail::kNullSectionName;
using detail::Section;
using detail::Span;

namespace {

constexpr std::size_t kBlockSize = 2084;

bool IsLineEnd(unsigned char c) { return c == '\n' || c == '\r' || c == '\0'; }

// Tag number of a name "<base> Line<digits>" (everything after the first
// " Line" must be digits fitting a signed 64-bit number), or -1.
long long ContinuationTag(Span name, std::size_t* baseSize) {
  static constexpr char kTag[] = " Line";
  constexpr std::size_t kTagSize = sizeof(kTag) - 1;
  // A tagged name ends in a digit; most names are out here.
  if (name.size <= kTagSize || static_cast<unsigned char>(name.data[name.size - 1] - '0') > 9)
    return -1;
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

// The first line end (LF, CR or NUL) in data[i, size), or size.
std::size_t LineEnd(const char* data, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i nul = _mm_setzero_si128();
  while (size - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)),
                                     _mm_cmpeq_epi8(v, nul));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
    i += 16;
  }
#endif
  while (i < size && !IsLineEnd(static_cast<unsigned char>(data[i]))) ++i;
  return i;
}

// The first c in [p, end), or nullptr. Bytes up to limit (>= end) may be
// read, so that short lines take one 16-byte comparison.
const char* FindByte(const char* p, const char* end, const char* limit, char c) {
#if defined(__SSE2__)
  const __m128i want = _mm_set1_epi8(c);
  while (p < end && limit - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, want)));
    if (mask != 0) {
      const char* at = p + __builtin_ctz(mask);
      return at < end ? at : nullptr;
    }
    p += 16;
  }
  if (p >= end) return nullptr;
#else
  (void)limit;
#endif
  return static_cast<const char*>(std::memchr(p, c, static_cast<std::size_t>(end - p)));
}

const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && zorv::qor::IsAsciiWhiteSpace(*p)) ++p;
  return p;
}

const char* DropTrailingBlanks(const char* begin, const char* end) {
  while (end > begin && zorv::qor::IsAsciiWhiteSpace(end[-1])) --end;
  return end;
}

// Reads a stream line by line into a document.
class Reader {
 public:
  explicit Reader(IniText& document) : doc_(document), options_(document.readOptions) {}

  // Splits a block into lines; a line may continue in the next block.
  void Feed(const char* data, std::size_t size) {
    std::size_t i = 0;
    if (endPending_ && size != 0) {
      const unsigned char first = static_cast<unsigned char>(data[0]);
      if (IsLineEnd(first) && first != pendingEnd_) i = 1;
      endPending_ = false;
    }
    const char* limit = data + size;
    while (i < size) {
      const std::size_t j = LineEnd(data, i, size);
      if (j == size) {
        partial_.append(data + i, size - i);
        havePartial_ = true;
        return;
      }
      if (havePartial_) {
        partial_.append(data + i, j - i);
        Line(partial_.data(), partial_.size(), partial_.data() + partial_.size());
        partial_.clear();
        havePartial_ = false;
      } else {
        Line(data + i, j - i, limit);
      }
      if (lineNumber_ != UINT32_MAX) ++lineNumber_;
      const unsigned char end = static_cast<unsigned char>(data[j]);
      i = j + 1;
      if (i < size) {
        const unsigned char next = static_cast<unsigned char>(data[i]);
        if (IsLineEnd(next) && next != end) ++i;
      } else {
        endPending_ = true;
        pendingEnd_ = end;
      }
    }
  }

  void Finish() {
    if (havePartial_) {
      Line(partial_.data(), partial_.size(), partial_.data() + partial_.size());
      partial_.clear();
      havePartial_ = false;
    }
    MergeContinuations();
  }

 private:
  // One line without its line end; bytes up to limit may be read.
  void Line(const char* text, std::size_t size, const char* limit) {
    const char* end = text + size;
    const char* p = SkipBlanks(text, end);
    if (p == end || *p == ';') return;
    if (*p == '[') {
      Header(p + 1, end, limit);
      return;
    }
    const char* separator;
    std::size_t separatorSize = 1;
    if ((options_ & kIniReadLenient) == 0) {
      separator = FindByte(p, end, limit, '=');
      if (separator == nullptr) return;
    } else {
      separator = p;
      while (separator < end && *separator != '=' && *separator != ':') ++separator;
      if (separator == end) return;
      if (*separator == ':' && separator + 1 < end && separator[1] == '=') separatorSize = 2;
    }
    // p is not blank, so the name has no blanks to drop at its start.
    const Span name{p, static_cast<std::size_t>(DropTrailingBlanks(p, separator) - p)};
    if (name.size == 0) return;
    const char* valueStart = SkipBlanks(separator + separatorSize, end);
    Span value{valueStart,
               static_cast<std::size_t>(DropTrailingBlanks(valueStart, end) - valueStart)};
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
    // Name and value in one piece of the arena: the line from the name's
    // start to the value's end is copied and both are cut out of it with a
    // NUL (the bytes between them are not part of either).
    const std::size_t valueAt = static_cast<std::size_t>(value.data - name.data);
    char* copy = doc_.arena.Allocate(valueAt + value.size + 1);
    std::memcpy(copy, name.data, valueAt + value.size);
    copy[name.size] = '\0';
    copy[valueAt + value.size] = '\0';
    Item item{};
    item.name = copy;
    item.nameSize = name.size;
    item.value = copy + valueAt;
    item.valueSize = value.size;
    item.line = lineNumber_;
    item.quote = quote;
    current_->AppendItem(doc_.pool, item);
    if (!current_->mayMerge && ContinuationTag(name, nullptr) == 1) current_->mayMerge = true;
  }

  void Header(const char* p, const char* end, const char* limit) {
    p = SkipBlanks(p, end);
    const char* close = FindByte(p, end, limit, ']');
    if (close == nullptr) return;
    const Span name{p, static_cast<std::size_t>(DropTrailingBlanks(p, close) - p)};
    if (name.size == 0) return;
    const std::uint32_t hash = detail::HashName(name);
    Section* section = doc_.Find(name, hash);
    if (section == nullptr) section = doc_.AppendSection(name, hash, lineNumber_, false);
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
  static std::size_t RunAt(const detail::ItemList& items, std::size_t i, std::size_t* total,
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
    detail::ItemList& items = section.items;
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
    items.Shrink(out);
    section.ItemsChanged();
    section.mayMerge = false;
  }

  IniText& doc_;
  const unsigned options_;
  Section* current_ = nullptr;
  std::string partial_;
  bool havePartial_ = false;
  // The last block ended on the line end pendingEnd_ (any of the three,
  // NUL too), which the first byte of the next may pair with.
  bool endPending_ = false;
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

// A C stream's bytes for the reader, from where the caller left it.
struct StreamBytes {
  std::FILE* stream;
  bool Read(char* buffer, std::size_t size, std::size_t* got) {
    return ReadBytes(stream, buffer, size, got);
  }
  bool Back(std::size_t count) {
    return std::fseek(stream, -static_cast<long>(count), SEEK_CUR) == 0;
  }
};

// A file's bytes for the reader, through a buffer of its own: fewer system
// calls than a C stream (no size query, no seek back after the encoding
// check). Back can return over bytes read since the buffer was last filled
// from its start, which always holds the first few bytes of the file.
class FileBytes {
 public:
  explicit FileBytes(int fd) : fd_(fd) {}
  bool Read(char* out, std::size_t size, std::size_t* got) {
    std::size_t total = 0;
    while (total < size) {
      if (at_ == end_) {
        if (ended_) break;
        if (end_ == sizeof buffer_) at_ = end_ = 0;
        const ssize_t n = ::read(fd_, buffer_ + end_, sizeof buffer_ - end_);
        if (n < 0) {
          if (errno == EINTR) continue;
          *got = total;
          return false;
        }
        if (n == 0) {
          ended_ = true;
          break;
        }
        end_ += static_cast<std::size_t>(n);
      }
      const std::size_t take = std::min(size - total, end_ - at_);
      std::memcpy(out + total, buffer_ + at_, take);
      total += take;
      at_ += take;
    }
    *got = total;
    return true;
  }
  bool Back(std::size_t count) {
    if (count > at_) return false;
    at_ -= count;
    return true;
  }

 private:
  int fd_;
  char buffer_[16384];
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  bool ended_ = false;
};

// Reads source (StreamBytes or FileBytes) from where it stands.
template <typename Source>
int ReadBytesImpl(IniText& doc, Source& source) {
  char block[kBlockSize];
  std::size_t got = 0;
  if (!source.Read(block, 4, &got)) return kIniReadFailed;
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
  // to where the caller left the source.
  if (!source.Back(got - start)) return kIniSeekFailed;
  doc.Clear();
  Reader reader(doc);
  while (true) {
    std::size_t n = 0;
    const bool ok = source.Read(block, kBlockSize, &n);
    if (n != 0) reader.Feed(block, n);
    if (!ok) return kIniReadFailed;
    if (n < kBlockSize) break;
  }
  reader.Finish();
  return 0;
}

}  // namespace

int detail::ReadStreamImpl(IniText& doc, std::FILE* stream) {
  StreamBytes bytes{stream};
  return ReadBytesImpl(doc, bytes);
}

int detail::ReadFileImpl(IniText& doc, int fd) {
  FileBytes bytes(fd);
  return ReadBytesImpl(doc, bytes);
}

}  // namespace zorv::ini
