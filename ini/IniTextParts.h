// Pieces of the IniText implementation that its files share: the reader,
// the emitter and the file writer call each other through these, and every
// lookup and setter finds sections and items the same way. Internal to
// zorv_ini; the rules of the one document per thread apply.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "ini/IniDocument.h"
#include "ini/IniText.h"

namespace zorv::ini::detail {

// The section that leniently read items before the first header go into; it
// is written without a header.
inline constexpr char kNullSectionName[] = "(null)";

inline bool IsNullSectionName(Span name) {
  return name.size == sizeof(kNullSectionName) - 1 &&
         std::memcmp(name.data, kNullSectionName, name.size) == 0;
}

// The section or item of the given (untrimmed) names, or nullptr.
inline Section* FindByName(const IniText* doc, const char* section) {
  return doc->Find(TrimName(section));
}
inline const Item* FindItem(const IniText* doc, const char* section, const char* item) {
  Section* found = FindByName(doc, section);
  if (found == nullptr) return nullptr;
  const std::size_t pos = found->FindItem(TrimName(item));
  return pos == Section::npos ? nullptr : &found->items[pos];
}

// Replaces the document with what stream holds from its current position
// (IniTextRead.cpp). The result of ReadStream; throws std::bad_alloc.
int ReadStreamImpl(IniText& doc, std::FILE* stream);

// The same for the open file fd, read from its current position through a
// buffer of its own (IniTextRead.cpp). The result of ReadFile; throws
// std::bad_alloc. Does not close fd.
int ReadFileImpl(IniText& doc, int fd);

// Writes the document to stream and flushes it (IniTextEmit.cpp). The
// result of WriteStream; throws std::bad_alloc.
int WriteStreamImpl(const IniText& doc, std::FILE* stream);

// Writes the document to the file target the safe way its write flags ask
// for (IniTextFile.cpp). The result of WriteFile; throws std::bad_alloc.
int WriteFileImpl(const IniText& doc, const std::string& target);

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

}  // namespace zorv::ini::detail
