// Removal of the temporary files that a writer killed at the wrong moment
// left behind. Writers of this system put their process id into the names of
// their temporary files; a file is an orphan once no process of that id runs
// any more (or, when the caller says so, when the id is this process's own).
// Thread safety: the functions keep no state.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace zorv::qor::osdep {

// True when no process of id pid exists (kill(pid, 0) fails with ESRCH). A
// process that exists but may not be signalled counts as running.
bool IsProcessGone(pid_t pid);

// Tells whether name is one of a writer's temporary files: returns true and
// sets *pid to the writer's process id, or false for any other name.
using WriterOfFile = bool (*)(const char* name, pid_t* pid);

// Removes every regular file directly in directory whose name writerOf
// recognises and whose writer is gone: IsProcessGone, or the writer is this
// process and includeOwnProcess is set (for callers that know none of their
// own writes is under way). Entries that are not regular files, and files
// that cannot be removed, are left. Returns the number removed; a directory
// that cannot be read gives 0. Never throws.
std::size_t RemoveOrphanedFiles(const std::string& directory, WriterOfFile writerOf,
                                bool includeOwnProcess) noexcept;

}  // namespace zorv::qor::osdep
