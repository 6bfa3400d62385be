// Replacing one file of a directory completely or not at all: the new content
// goes into a fresh temporary file beside the target, is flushed to disk and
// then renamed over the target. A reader sees either the old or the new file,
// never a truncated one, also after a crash or a full disk.
// Safe from several threads; two calls for the same target race only for
// which complete content ends up there.
#ifndef CERTS_REPLACEFILE_H
#define CERTS_REPLACEFILE_H

#include <cstddef>
#include <cstdint>

#include "zorv/qor/StringBase.h"

namespace ws::runtime::sysAdmin {

// Makes the file `name` in directory hold exactly data[0, length).
// An existing target keeps its permission bits and, where the process may
// set them, its owner and group; a new one gets 0600 minus the umask. A
// symbolic link at the target is replaced by the file, not followed.
// Raises zorv::qor::osdep::PosixError (with the failing call's errno) when the
// temporary file cannot be made, written in full, flushed or renamed; the
// target is then unchanged and the temporary file removed.
void ReplaceFileContent(const zorv::qor::NarrowString& directory,
                        const zorv::qor::NarrowString& name, const std::uint8_t* data,
                        std::size_t length);

}  // namespace ws::runtime::sysAdmin

#endif  // CERTS_REPLACEFILE_H
