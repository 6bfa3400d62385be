#include "ini/IniTemporaryName.h"

#include <unistd.h>

#include <cstring>

namespace zorv::ini {
namespace {

constexpr char kPrefix[] = "ini$$.TMP";
constexpr std::size_t kPrefixLength = sizeof kPrefix - 1;
constexpr std::size_t kUniqueLength = 6;

bool IsUniqueCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

std::string UniqueTemporaryTemplate(const std::string& directory) {
  return directory + kPrefix + std::to_string(static_cast<long>(::getpid())) + "-XXXXXX";
}

bool IsUniqueTemporaryName(const char* name, pid_t* pid) {
  if (std::strncmp(name, kPrefix, kPrefixLength) != 0) return false;
  const char* p = name + kPrefixLength;
  long value = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    if (value > 99999999L) return false;
    value = value * 10 + (*p++ - '0');
  }
  if (p == digits || *p++ != '-' || value <= 0) return false;
  for (std::size_t i = 0; i < kUniqueLength; ++i) {
    if (!IsUniqueCharacter(p[i])) return false;
  }
  if (p[kUniqueLength] != '\0') return false;
  *pid = static_cast<pid_t>(value);
  return true;
}

}  // namespace zorv::ini
