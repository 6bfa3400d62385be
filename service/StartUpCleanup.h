// What a crash of an earlier process (or of this one before a restart of the
// plug-in) left half done, cleared when the plug-in starts.
#pragma once

namespace ws::runtime::sysAdmin {

// Removes the unique temporary files (ini/IniTemporaryName.h) whose writing
// process is gone or is this one: the INI writer's in the directories of the
// configuration files (appweb, safe-mode appweb, the configuration tool's),
// and those of the private files beside the API key store and the runtime
// key. Finishes or clears interrupted certificate imports
// (RecoverCertificateStore, this process's files included; the library's
// data directory is the library's to clear). Called at start-up, when no
// request runs. Never throws.
void ClearCrashLeftovers() noexcept;

}  // namespace ws::runtime::sysAdmin
