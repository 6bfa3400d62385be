#include "platform/users/DataFile.h"

#include <cerrno>

#include "zorv/qor/osdep/FileContents.h"
#include "zorv/qor/osdep/PosixError.h"

namespace zorv::platform::users {

namespace osdep = zorv::qor::osdep;

std::optional<std::string> ReadDataFile(const std::string& path) {
  std::string content;
  switch (osdep::ReadFileContents(path, &content, kMaxDataFileSize)) {
    case osdep::FileContentsResult::kRead:
      return content;
    case osdep::FileContentsResult::kMissing:
      return std::nullopt;
    case osdep::FileContentsResult::kTooLarge:
      break;
  }
  ZORV_THROW(osdep::PosixError(EFBIG));
}

void ReplaceDataFile(const std::string& path, std::string_view bytes, mode_t mode) {
  osdep::ReplaceFileContents(path, bytes, mode);
}

}  // namespace zorv::platform::users
