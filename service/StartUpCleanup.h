// What a crash of an earlier process (or of this one before a restart of the
// plug-in) left half done, cleared when the plug-in starts.
#pragma once

namespace ws::runtime::sysAdmin {

// Removes the unique temporary files of the INI writer (ini/IniTemporaryName.h)
// in the directories of the configuration files (appweb, safe-mode appweb,
// the configuration tool's), those whose writing process is gone or is this
// one, and finishes or clears interrupted certificate imports
// (RecoverCertificateStore, this process's files included). Called at
// start-up, when no request runs. Never throws.
void ClearCrashLeftovers() noexcept;

}  // namespace ws::runtime::sysAdmin
