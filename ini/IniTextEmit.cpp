// IniText emitting: the document's lines laid out by the write options,
// handed to a line sink or written to a stream in large pieces.
#include <cstdlib>
#include <cstring>
#include <new>

#include "ini/IniDocument.h"
#include "ini/IniText.h"
#include "ini/IniTextParts.h"

namespace zorv::ini {

using detail::IsNullSectionName;
using detail::Item;
using detail::Section;
using detail::Span;
using detail::WriteStreamImpl;

namespace {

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
  const Span separator =
      (doc.writeFlags & kIniWriteSpacedSeparator) != 0 ? Span{" = ", 3} : Span{"=", 1};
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
        char* at =
            buffer.Extend(item.nameSize + 5 + digits + separator.size + piece + (quoted ? 2 : 0));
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

}  // namespace

int detail::WriteStreamImpl(const IniText& doc, std::FILE* stream) {
  struct Locked {
    std::FILE* f;
    explicit Locked(std::FILE* file) : f(file) { flockfile(f); }
    ~Locked() { funlockfile(f); }
  } locked(stream);
  StreamOut out{stream, OutputBuffer()};
  out.buffer.Reserve(StreamOut::kPiece + 256);
  if ((doc.writeFlags & kIniWriteByteOrderMark) != 0) Put(out.buffer.Extend(3), "\xEF\xBB\xBF", 3);
  int result = 0;
  try {
    result = EmitImpl(doc, out);
  } catch (const std::bad_alloc&) {
    result = kIniNoMemory;
  }
  if (result == kIniWriteFailed) return result;
  // Where the lines stop, those before are written all the same, so that the
  // stream holds what EmitLines hands over whatever the size of the buffer.
  if (out.Drain() < 0 || fflush_unlocked(stream) != 0) return kIniWriteFailed;
  return result;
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

}  // namespace zorv::ini
