#include "service/StartUpCleanup.h"

#include <string>

#include "certs/CertificateCommands.h"
#include "ini/IniTemporaryName.h"
#include "service/ChangeRecording.h"
#include "zorv/qor/osdep/OrphanedFiles.h"
#include "zorv/qor/osdep/SystemRoot.h"

namespace ws::runtime::sysAdmin {
namespace {

std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

void ClearCrashLeftovers() noexcept {
  namespace osdep = zorv::qor::osdep;
  try {
    for (const std::string& directory : {osdep::AppWebDir(), osdep::SafeModeAppWebDir(),
                                         DirectoryOf(osdep::ConfigToolIniPath())}) {
      osdep::RemoveOrphanedFiles(directory, &zorv::ini::IsUniqueTemporaryName, true);
    }
  } catch (...) {
    // Best effort: the next start tries again.
  }
  RecoverCertificateStore(CurrentAuthLibrary(), true);
  // After the store's own recovery, so that an import's pending record is
  // settled against the files as they stay.
  try {
    OpenJournal().Recover();
  } catch (...) {
    // Best effort: every later journal operation settles pending records too.
  }
}

}  // namespace ws::runtime::sysAdmin
