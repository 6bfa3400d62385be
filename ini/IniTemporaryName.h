// Names of the unique temporary files that WriteFile makes beside its target:
// "ini$$.TMP<pid>-XXXXXX", where <pid> is the writing process's id in decimal
// and the last six characters are chosen by mkstemp. The id lets a later
// start-up tell a file whose writer was killed from one still being written.
// Thread safety: the functions keep no state.
#pragma once

#include <sys/types.h>

#include <string>

namespace zorv::ini {

// The mkstemp template for a temporary file in directory (empty, or ending
// in "/") written by this process.
std::string UniqueTemporaryTemplate(const std::string& directory);

// True when name (without directory) is such a temporary file; *pid is then
// its writer's process id.
bool IsUniqueTemporaryName(const char* name, pid_t* pid);

}  // namespace zorv::ini
