#include "platform/users/DataFile.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/crypto/PrivateFile.h"

namespace zorv::platform::users {

std::optional<std::string> ReadDataFile(const std::string& path) {
  const int fd = crypto::OpenForReading(path, false);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  }
  crypto::Descriptor file(fd);
  std::string content;
  char buffer[8192];
  std::size_t got;
  while ((got = crypto::ReadUpTo(file.get(), buffer, sizeof buffer, path)) > 0) {
    content.append(buffer, got);
  }
  return content;
}

void ReplaceDataFile(const std::string& path, std::string_view bytes, mode_t mode) {
  crypto::TemporaryFile temporary(
      crypto::WriteTemporaryBeside(path, bytes.data(), bytes.size(), mode));
  if (std::rename(temporary.path().c_str(), path.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot replace " + path);
  }
  temporary.Keep();
}

}  // namespace zorv::platform::users
