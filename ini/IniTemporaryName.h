// Names of the unique temporary files that the writers of this system make
// beside their targets, each carrying the writing process's id in decimal
// (<pid>) before six characters chosen by mkstemp:
//   - WriteFile (the INI writer): "ini$$.TMP<pid>-XXXXXX";
//   - the small private files of the platform programs (keys, the API key
//     store, the authentication library's user table): ".<name>.TMP<pid>-XXXXXX"
//     beside the file <name>.
// The id lets a later start-up tell a file whose writer was killed from one
// still being written.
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

// The mkstemp template for a temporary file beside path (a file name, with
// or without directory) written by this process.
std::string TemporaryTemplateBeside(const std::string& path);

// True when name (without directory) is a temporary file beside some file
// ('.', a name of at least one character, then ".TMP<pid>-" and six mkstemp
// characters); *pid is then its writer's process id.
bool IsTemporaryNameBeside(const char* name, pid_t* pid);

}  // namespace zorv::ini
