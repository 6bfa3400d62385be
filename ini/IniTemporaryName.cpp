/*
 * Builds mkstemp templates that carry this process's id and recognises the finished names again.
 * Both forms end in the same writer part, so one parser checks either and extracts the id. Nothing
 * is created or opened here.
 */
#include "ini/IniTemporaryName.h"

#include <unistd.h>

#include <cstring>

namespace zorv::ini {
namespace {

constexpr char kPrefix[] = "ini$$.TMP";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr char kBesideMark[] = ".TMP";
constexpr std::size_t kBesideMarkLength = sizeof kBesideMark - 1;
constexpr std::size_t kUniqueLength = 6;

bool IsUniqueCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string WriterPart() { return std::to_string(static_cast<long>(::getpid())) + "-XXXXXX"; }

// True when tail is "<pid>-" and six unique characters, nothing after.
bool ParseWriterPart(const char* tail, pid_t* pid) {
  const char* p = tail;
  long value = 0;
  while (*p >= '0' && *p <= '9') {
    // Refuses a further digit once value has nine, so it stays at most 999999999 and fits a 32-bit
    // pid_t.
    if (value > 99999999L) return false;
    value = value * 10 + (*p++ - '0');
  }
  if (p == tail || *p++ != '-' || value <= 0) return false;
  for (std::size_t i = 0; i < kUniqueLength; ++i) {
    // A NUL fails this test too, so a short name is not read past its end.
    if (!IsUniqueCharacter(p[i])) return false;
  }
  if (p[kUniqueLength] != '\0') return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

}  // namespace

std::string UniqueTemporaryTemplate(const std::string& directory) {
  return directory + kPrefix + WriterPart();
}

bool IsUniqueTemporaryName(const char* name, pid_t* pid) {
  if (std::strncmp(name, kPrefix, kPrefixLength) != 0) return false;
  return ParseWriterPart(name + kPrefixLength, pid);
}

// "/etc/a.ini" gives "/etc/.a.ini.TMP<pid>-XXXXXX"; the directory stays the same, so a later
// rename stays within it.
std::string TemporaryTemplateBeside(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, leaf) + "." + path.substr(leaf) + kBesideMark + WriterPart();
}

bool IsTemporaryNameBeside(const char* name, pid_t* pid) {
  if (name[0] != '.') return false;
  // The last mark is the one before the writer part: a name may hold ".TMP"
  // itself.
  const char* mark = nullptr;
  for (const char* p = std::strstr(name + 1, kBesideMark); p != nullptr;
       p = std::strstr(p + 1, kBesideMark)) {
    mark = p;
  }
  // A mark right after the leading dot, as in "..TMP12-abcdef", would leave an empty file name.
  if (mark == nullptr || mark == name + 1) return false;
  return ParseWriterPart(mark + kBesideMarkLength, pid);
}

}  // namespace zorv::ini
